// What opening another market works out before anything changes on the
// page: the money and price texts every trading view uses, what carries
// from the old account to the new one, and the refusals while a challenge
// runs. Pure functions over their arguments.
import { Account, COIN_ACCOUNTS, typicalSpread } from "./sim.js";

// The account money figure: two decimals, or on an account counted in a coin
// four from 1 up and six below; thousands grouped; a minus only when the
// figure shown holds a digit other than 0.
export function moneyText(v, acc) {
  const n = Number(v) || 0;
  const size = Math.abs(n);
  const decimals = acc?.countsInCoin ? (size >= 1 ? 4 : 6) : 2;
  const shown = size.toLocaleString("en-US", { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
  return n < 0 && /[1-9]/.test(shown) ? `-${shown}` : shown;
}

export function unitOf(acc) {
  if (!acc) return "";
  if (acc.currency) return acc.currency.toUpperCase();
  if (acc.keptInQuote) return acc.settleAsset;
  return acc.inst?.group === "crypto" ? "USDT" : "USD";
}

// The word the account's money is written with, as the ticket writes it:
// the account's currency, else on a market quoted in dollars the quote
// (USD, USDT, USDC), else `unitOf`'s. `unitOf` stays the key saved runs
// are matched by; this is only what a window shows.
export function moneyWord(acc) {
  if (!acc) return "";
  if (acc.currency || acc.keptInQuote || acc.inst?.group !== "crypto") return unitOf(acc);
  return String(acc.inst?.quote || "").toUpperCase() || unitOf(acc);
}

export function priceText(stored, inst) {
  const digits = Number(inst?.digits) || 0;
  return (Number(stored) * Number(inst?.point || 0)).toFixed(digits);
}

export function storedOf(p, inst) {
  return Math.round(Number(p) / Number(inst?.point || 1));
}

export function spreadFor(inst) {
  return inst?.has_spread ? 0 : typicalSpread(inst);
}

const crypto = (inst) => inst?.group === "crypto";
const perp = (inst) => inst?.market === "perp";

// The settings of the account a market opens with, given the account open
// before (or none).
export function carriedSettings(old, inst) {
  const carries = Boolean(old) && crypto(old.inst) === crypto(inst);
  const coinToSpot = COIN_ACCOUNTS.includes(old?.currency) && crypto(inst) && !perp(inst);
  const currency = carries && !coinToSpot ? old.currency : "";
  const fees = carries && crypto(inst) && perp(old.inst) === perp(inst);

  const provisional = new Account(inst, { currency });
  let balance = 10000;
  if (carries && old.moneyName === provisional.moneyName) balance = old.startBalance;
  else if (provisional.countsInCoin) balance = 1;

  const settings = {
    currency,
    balance,
    leverage: carries ? old.leverage : crypto(inst) ? 10 : 100,
    spread: spreadFor(inst),
    commission: carries ? old.commissionPerLot : 0,
    swapLong: 0,
    swapShort: 0,
  };
  if (carries) settings.stopOut = old.stopOutLevel;
  if (fees) {
    settings.feeMaker = old.feeMaker;
    settings.feeTaker = old.feeTaker;
  }
  return { carried: carries, settings };
}

// Why a switch is refused while a challenge runs: a sentence (with `{name}`
// for the symbol), "" to refuse silently, or null to allow.
export const REFUSALS = Object.freeze({
  shared: "A shared challenge is being played. Play it to its end first.",
  trades: "A challenge is running. Close your open trades first, then change the market.",
  history: "A challenge is running, and {name} has no history at the moment it stands at.",
  dollars: "A challenge is running, and it is counted in dollars. {name} is not.",
});

export function challengeRefusal({ shared, propPresent, current, acc, inst, now }) {
  if (shared) return REFUSALS.shared;
  if (!propPresent || !current || !acc) return null;
  const holds = acc.open.length > 0 || acc.pending.length > 0;
  if (current.symbol === inst.symbol) return holds ? "" : null;
  if (acc.open.length > 0) return REFUSALS.trades;
  if (!(inst.bars > 0) || !(now >= inst.first && now <= inst.last)) return REFUSALS.history;
  const probe = new Account(inst, { currency: acc.currency });
  if (probe.countsInCoin || probe.keptInQuote) return REFUSALS.dollars;
  return null;
}
