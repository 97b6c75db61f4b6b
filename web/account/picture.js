// The picture sheet: the forty drawn choices under their headings, a
// picture from this computer, and the way back to the drawn shape of the
// account's name. The choice stays in this browser (see avatar.js).
//
// No work at import: node's tests load it.

import { t, tf } from "../core/i18n.js";
import { faNum } from "../core/fmt.js";
import { toast, retranslate } from "../core/dom.js";
import { S } from "../chart/state.js";
import { CHOICES, current, choose, resolve, draw, paint, shrink } from "./avatar.js";
import { displayName } from "./account.js";

export const PICTURE_SAID = Object.freeze({
  shapes: "Shapes · yours is made out of your name",
  creatures: "Creatures · take whichever one is you",
  types: "Personality types · if you know yours",
  shape: "Shape {n}",
  unreadable: "That file is not a picture this can read.",
});

// How long the refusal of a file stays, at least.
export const UNREADABLE_FOR = 6000;

const byId = (id) => globalThis.document.getElementById(id);

export function headingOf(group) {
  if (group === "Shapes") return PICTURE_SAID.shapes;
  if (group === "Creatures") return PICTURE_SAID.creatures;
  return PICTURE_SAID.types;
}

// A choice's tooltip: the type's letters and its name, else its name, else
// "Shape" and its number.
export function tipOf(choice) {
  if (choice.letters) return `${choice.letters} · ${t(choice.name)}`;
  if (choice.name) return t(choice.name);
  return tf(PICTURE_SAID.shape, { n: faNum(choice.number) });
}

// The sheet's own picture and the top bar's, unless that shows signed out.
function repaint() {
  const seed = displayName(S.account);
  const own = byId("acctPic");
  if (own) paint(own, seed);
  const bar = byId("barAvatar");
  if (bar && bar.classList.contains("avatar") && !bar.classList.contains("out")) paint(bar, seed);
}

function buildGrid() {
  const grid = byId("avatarGrid");
  if (!grid) return;
  grid.textContent = "";
  const now = current();
  let group = null;
  for (const choice of CHOICES) {
    const heading = headingOf(choice.group);
    if (heading !== group) {
      group = heading;
      const h = globalThis.document.createElement("h4");
      h.className = "avhead";
      h.textContent = t(heading);
      grid.append(h);
    }
    const button = globalThis.document.createElement("button");
    button.type = "button";
    button.className = "avchoice";
    button.dataset.value = choice.value;
    button.title = tipOf(choice);
    button.setAttribute("aria-label", button.title);
    const mark = globalThis.document.createElement("span");
    mark.className = "avatar";
    draw(mark, resolve(choice.value));
    button.append(mark);
    if (choice.value === now) {
      button.classList.add("on");
      button.setAttribute("aria-pressed", "true");
    }
    button.addEventListener("click", () => takeChoice(choice.value));
    grid.append(button);
  }
}

function takeChoice(value) {
  choose(value);
  buildGrid();
  repaint();
}

async function takeFile(input) {
  const file = input.files?.[0];
  input.value = "";
  if (!file) return;
  let picture;
  try {
    picture = await shrink(file);
  } catch {
    toast(PICTURE_SAID.unreadable, UNREADABLE_FOR, "refuse");
    return;
  }
  takeChoice("img:" + picture);
}

export function openPicturePick() {
  const sheet = byId("avatarPick");
  if (!sheet) return;
  buildGrid();
  sheet.classList.remove("hidden");
  retranslate(sheet);
}

let wired = false;

// Binds the sheet's buttons and every element that opens it.
export function wirePicturePick() {
  if (wired || !byId("avatarPick")) return;
  wired = true;
  const input = byId("avatarInput");
  byId("avatarFromFile")?.addEventListener("click", () => {
    if (!input) return;
    input.value = "";
    input.click();
  });
  input?.addEventListener("change", () => takeFile(input));
  byId("avatarGiven")?.addEventListener("click", () => takeChoice(""));
  globalThis.document.addEventListener("click", (e) => {
    if (e.target?.closest?.("#acctPic")) openPicturePick();
  });
}
