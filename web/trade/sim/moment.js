// The shown moment of the simulated account: which open positions lie later
// than it, at rest and in the minute being stepped. Its methods are installed
// on `Account` (see sim.js).

import { WALK } from "./records.js";

export class MomentPart {
  // The account keeps one timeline up to `reached`; `time` is the moment it
  // shows. While the two are the same nothing lies later and the figures of
  // the moment are the plain ones. Looking back, two kinds of record are not
  // yet what they became: open positions that open after the moment, and
  // closed rows that close after it. The figures "as then" take the first
  // out and count the second as still open at the quote of the moment.
  //
  // During a step the moment is the minute being walked: the positions set
  // aside as not yet existing in it open later, and a row closed by hand at
  // exactly that minute lies later too, since such closes were made after the
  // minute had been walked.

  get _stepT() {
    return this._stepping ? this._stepAt : null;
  }

  opensLater(p) {
    if (this._stepping) return this._asideIn(p, this._stepAt);
    return p.openTime > this.time;
  }

  // Whether a position is set aside in the minute being stepped.
  _asideIn(p, stepT) {
    const w = p[WALK];
    return w.t === stepT && w.aside;
  }

  // Whether a position is set aside as not yet open in the minute being
  // stepped; without a position, the list of those set aside.
  _unborn(p) {
    if (p) return this._stepping && this.opensLater(p);
    return !this._stepping ? [] : this.open.filter((q) => this.opensLater(q));
  }
}
