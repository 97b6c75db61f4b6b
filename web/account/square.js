// The shop's QR squares (a new recovery key's, the authenticator's set-up
// and the support chat's) arrive as SVG text. They are only ever shown as a
// picture: an image whose source is that text as a data address. An SVG
// loaded as an image runs no script, follows no link and loads nothing, so
// whatever the text holds, it cannot act in the page.
//
// No work at import: node's tests load it.

// The data address of an SVG text, unchanged.
export function squareAddress(svgText) {
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(String(svgText ?? ""));
}

// An image of the square; `label` is its text for assistive technology.
export function squarePicture(svgText, label = "") {
  const img = document.createElement("img");
  img.className = "qrpic";
  img.alt = label;
  img.decoding = "async";
  img.src = squareAddress(svgText);
  return img;
}
