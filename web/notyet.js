// What a page module answers for a part of the program that is not built yet:
// it throws, so that no caller acts on an answer that was never worked out.

export class NotBuilt extends Error {
  constructor(what) {
    super(`${what} is not built yet`);
    this.name = "NotBuilt";
  }
}

export function notBuilt(what) {
  throw new NotBuilt(what);
}
