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

// Calls a neighbour that may not be built yet: one that is not does nothing
// and gives nothing; any other error goes on.
export function whenBuilt(fn, ...args) {
  try {
    return fn(...args);
  } catch (e) {
    if (e instanceof NotBuilt) return undefined;
    throw e;
  }
}

// A door to a part that may not be built yet: opens it; while it is not
// built (NotBuilt, thrown at once or by the promise it answers) calls
// `unbuilt` instead, so a button never fails silently. Any other error goes on.
export async function openOrSay(open, unbuilt) {
  try {
    return await open();
  } catch (e) {
    if (e instanceof NotBuilt) return unbuilt();
    throw e;
  }
}
