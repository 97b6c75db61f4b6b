// The news calendar.
//
// Loading the calendar is not built yet: it answers as a calendar that could
// not be had (no events), and `between` answers from whatever is loaded.

export const NEWS = {
  events: [],
  // Until the calendar is built it answers as a calendar that could not be had.
  async load() {
    this.events = [];
  },
};

// The loaded calendar's events (each with `time`, unix seconds, and `title`)
// whose time lies within from..to, in time order.
export function between(from, to) {
  const events = Array.isArray(NEWS.events) ? NEWS.events : [];
  return events.filter((e) => e && Number.isFinite(e.time) && e.time >= from && e.time <= to).sort((a, b) => a.time - b.time);
}
