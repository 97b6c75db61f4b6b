// The account picture in a real browser: a picked file cut to its centre
// square and shrunk, a file that is not a picture refused, and the forty
// picks drawn with the page's own style sheet.
//
// The page's folder is served on a made-up origin through a route, so no
// program needs to run: the module draws on its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { ROOT, launchBrowser } from "./harness.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const ORIGIN = "http://avatar.test";
const TYPES = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html", ".woff2": "font/woff2" };

let browser;
let context;
before(async () => {
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 520, height: 260 }, deviceScaleFactor: 2 });
  await context.route(`${ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/") {
      return route.fulfill({ contentType: "text/html", body: '<!doctype html><link rel="stylesheet" href="/app.css"><body></body>' });
    }
    try {
      const body = readFileSync(join(ROOT, "web", path));
      return route.fulfill({ contentType: TYPES[path.slice(path.lastIndexOf("."))] ?? "application/octet-stream", body });
    } catch {
      return route.fulfill({ status: 404, body: "" });
    }
  });
});
after(async () => {
  await browser?.close();
});

async function freshPage() {
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/`);
  return page;
}

test("a wide picture is kept as its centre square, 128 by 128 WebP; a text file is refused", async () => {
  const page = await freshPage();
  try {
    const result = await page.evaluate(async () => {
      const avatar = await import("/account/avatar.js");
      // 4000 by 1000: red, then the centre square blue, then green.
      const canvas = document.createElement("canvas");
      canvas.width = 4000;
      canvas.height = 1000;
      const pen = canvas.getContext("2d");
      pen.fillStyle = "#ff0000";
      pen.fillRect(0, 0, 1500, 1000);
      pen.fillStyle = "#0000ff";
      pen.fillRect(1500, 0, 1000, 1000);
      pen.fillStyle = "#00ff00";
      pen.fillRect(2500, 0, 1500, 1000);
      const blob = await new Promise((r) => canvas.toBlob(r, "image/png"));
      const address = await avatar.shrink(new File([blob], "wide.png", { type: "image/png" }));
      const image = new Image();
      image.src = address;
      await image.decode();
      const back = document.createElement("canvas");
      back.width = image.naturalWidth;
      back.height = image.naturalHeight;
      const look = back.getContext("2d");
      look.drawImage(image, 0, 0);
      const at = (x, y) => [...look.getImageData(x, y, 1, 1).data.slice(0, 3)];
      let refusal = "";
      try {
        await avatar.shrink(new File(["just some words"], "notes.txt", { type: "text/plain" }));
      } catch (e) {
        refusal = e.message;
      }
      localStorage.setItem("profile.avatar.v1", "night:owl");
      // What the picture sheet does with it: a refusal changes nothing.
      return {
        prefix: address.slice(0, 23),
        size: [image.naturalWidth, image.naturalHeight],
        corners: [at(1, 1), at(126, 126), at(64, 64)],
        refusal,
        kept: avatar.current(),
        paintable: avatar.pictureOf(`img:${address}`) === address,
      };
    });
    assert.equal(result.prefix, "data:image/webp;base64,");
    assert.deepEqual(result.size, [128, 128]);
    for (const [r, g, b] of result.corners) assert.ok(r < 40 && g < 40 && b > 200, `blue throughout: ${[r, g, b]}`);
    assert.equal(result.refusal, "not a picture");
    assert.equal(result.kept, "night:owl");
    assert.ok(result.paintable, "what shrink makes is what paint accepts");
  } finally {
    await page.close();
  }
});

test("the forty picks, the name's shape and a stored picture, drawn", async () => {
  const page = await freshPage();
  try {
    const drawn = await page.evaluate(async () => {
      const avatar = await import("/account/avatar.js");
      document.body.style.cssText = "margin:0;padding:12px;background:#0f1420;display:flex;flex-wrap:wrap;gap:8px;width:496px";
      for (const choice of avatar.CHOICES) {
        const el = document.createElement("span");
        el.className = "avatar";
        el.title = choice.value;
        document.body.append(el);
        avatar.draw(el, avatar.resolve(choice.value));
      }
      // The default for a name, and the small disc of the top bar.
      const own = document.createElement("span");
      own.className = "avatar";
      document.body.append(own);
      localStorage.removeItem("profile.avatar.v1");
      avatar.paint(own, "abc");
      const mini = document.createElement("span");
      mini.className = "avatar mini";
      document.body.append(mini);
      localStorage.setItem("profile.avatar.v1", "night:fox");
      avatar.paint(mini, "abc");
      const pic = document.createElement("span");
      pic.className = "avatar";
      document.body.append(pic);
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 8;
      const pen = canvas.getContext("2d");
      pen.fillStyle = "#ffcc00";
      pen.fillRect(0, 0, 8, 8);
      localStorage.setItem("profile.avatar.v1", `img:${canvas.toDataURL("image/png")}`);
      avatar.paint(pic, "abc");
      const size = (el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height];
      const svgSize = (el) => size(el.querySelector("svg"));
      const all = [...document.querySelectorAll(".avatar")];
      return {
        count: all.length,
        eachHasSvg: all.slice(0, 41).every((el) => el.querySelector("svg")),
        disc: size(all[0]),
        shapeFills: svgSize(all[0]),
        creatureAt: svgSize(all[12]),
        mini: size(mini),
        picture: getComputedStyle(pic).backgroundImage.startsWith('url("data:image/png;base64,'),
        pictureSize: getComputedStyle(pic).backgroundSize,
        ownIsAbc: own.innerHTML.includes('id="avg22ci"'),
      };
    });
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, "avatar-marks.png") });
    assert.equal(drawn.count, 43);
    assert.ok(drawn.eachHasSvg);
    assert.deepEqual(drawn.disc, [40, 40]);
    assert.deepEqual(drawn.shapeFills, [40, 40], "a shape fills the whole disc");
    assert.ok(Math.abs(drawn.creatureAt[0] - 40 * 0.74) < 1.5, `a creature sits at 74 %: ${drawn.creatureAt}`);
    assert.deepEqual(drawn.mini, [20, 20]);
    assert.ok(drawn.picture);
    assert.equal(drawn.pictureSize, "cover");
    assert.ok(drawn.ownIsAbc);
  } finally {
    await page.close();
  }
});
