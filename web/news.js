// The news calendar.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

export const NEWS = {
  events: [],
  // Until the calendar is built it answers as a calendar that could not be had.
  async load() {
    this.events = [];
  },
};
