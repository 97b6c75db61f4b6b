// Instruments and bar helpers shared by the simulator's tests.

export const EURUSD = Object.freeze({ symbol: "EURUSD", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "USD", market: "", has_spread: false });
export const USDJPY = Object.freeze({ symbol: "USDJPY", group: "forex", digits: 3, point: 0.001, contract: 100000, quote: "JPY", market: "", has_spread: false });
export const EURGBP = Object.freeze({ symbol: "EURGBP", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "GBP", market: "", has_spread: false });
export const BTC_PERP = Object.freeze({ symbol: "BTCUSDT", group: "crypto", digits: 1, point: 0.1, contract: 1, quote: "USDT", market: "perp", has_spread: false });
export const BTC_SPOT = Object.freeze({ symbol: "BTCUSDT", group: "crypto", digits: 1, point: 0.1, contract: 1, quote: "USDT", market: "", has_spread: false });
export const ETHBTC = Object.freeze({ symbol: "ETHBTC", group: "crypto", digits: 6, point: 0.000001, contract: 1, quote: "BTC", market: "", has_spread: false });

// Wednesday 10 January 2024, 10:00 UTC (New York is on winter time).
export const T0 = Date.UTC(2024, 0, 10, 10, 0) / 1000;
export const MIN = 60;

export function bar(t, o, h, l, c, sp = 0) {
  return { t, o, h, l, c, sp, v: 0 };
}

// Quotes the account at one price for the minute t.
export function quoteAt(acc, t, bid, sp = 0) {
  acc.quoteFrom(bar(t, bid, bid, bid, bid, sp));
}

export function close(a, b, eps = 1e-9) {
  return Math.abs(a - b) <= eps * Math.max(1, Math.abs(a), Math.abs(b));
}
