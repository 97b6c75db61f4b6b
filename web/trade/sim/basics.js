// What every part of the simulated account shares: the sentences of its
// refusals and the record a refused action answers, the test for a field
// that holds a value, and the empty list the looking-back sums hand out.

export const SAID = Object.freeze({
  size: "That size is smaller than the smallest this market trades.",
  inSpread: "That stop is inside the spread. Set it further from the price than the spread is wide.",
  stopSide: "A stop cannot sit on that side of the price",
  targetSide: "A target cannot sit on that side of the price",
  above: "A buy stop or a sell limit has to sit above the market.",
  below: "A sell stop or a buy limit has to sit below the market.",
  closed: "This trade has already closed.",
  opensLater: "This trade opens later than the moment on the chart. Step forward to it, then change it.",
  beLoss: "The trade has to be in profit before its stop can go to the entry.",
  beDone: "The stop is already at the entry or past it, on the winning side.",
  noOther: "Reduce only: there is no position the other way to make smaller.",
  pendingMoney: "A pending order could not fill: not enough free margin.",
  invalidOrder: "invalid order",
  invalidPrice: "invalid price",
  noOrder: "no such order",
  noRate: "no conversion rate",
  noSize: "no size",
  notHeld: "you do not hold enough",
  noMoney: "not enough money",
  noMargin: "not enough free margin",
  leverage: "this session was traded when this market had leverage",
  otherMarket: "This account was kept on another market, so it is not put back on this one.",
  unreadable: "This account could not be put back.",
});

export function refusal(error, why = error, vals = {}) {
  return { error, why, vals };
}

export function given(v) {
  return v !== undefined && v !== null;
}

export const NONE = Object.freeze([]);
