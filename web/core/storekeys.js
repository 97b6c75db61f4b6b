// The register of every browser-storage key the page uses. A key's name and
// the form of its value are part of the program's stored data (the preference
// mirror copies most local keys to the profile folder), so a name once
// released is never used for another meaning: add a row here before a module
// uses a new key, and give a key a new format version when its value changes
// form.
//
// Each owning module reads and writes its keys itself, every call guarded: a
// refused or malformed value means the default, a refused write is dropped.
//
// Rows: key, storage ("local" or "session"), whether the preference mirror
// copies it (session keys never travel; "probe" keys are only read), and
// `prefix` for keys that are a prefix followed by a record's own key.

const row = (key, storage, mirrored, prefix = false) => Object.freeze({ key, storage, mirrored, prefix });
const local = (key, mirrored = true) => row(key, "local", mirrored);
const session = (key) => row(key, "session", false);

export const STORAGE_KEYS = Object.freeze([
  session("qv.k"),
  // the window key the program refused in this tab: a reload starts refused
  session("qv.k.refused"),
  session("qv.tab"),
  session("prefs.adopted.reload"),
  local("qv.can-keep", false),
  local("qv.pauseat.v1"),
  local("qv.ticks.v1"),
  local("qv.web.lang.v1", false),
  local("qv.web.owner.v1", false),
  local("qv.autosave.v1", false),
  local("qv.autosave.owner", false),
  local("qv.draw.v1"),
  local("qv.fib.v1"),
  local("qv.welcome.dismissed"),
  local("drawings.by.market.v1", false),
  local("journal.shots.v1", false),
  local("chart.type.v1"),
  local("chart.tf.v1"),
  local("chart.tf.mine.v1"),
  local("chart.opts.v1"),
  local("chart.mode.v1"),
  local("chart.sessions.v1"),
  local("chart.shade.v1"),
  local("chart.crosshair"),
  local("chart.colours.v2"),
  local("chart.colours.v1"),
  local("chart.tone.v1"),
  local("chart.contrast.v1"),
  local("chart.builtin.v1"),
  local("chart.tz.v1"),
  local("chart.tz.told.v1"),
  local("chart.ticket.at.v1"),
  local("ctadv"),
  local("ctarew"),
  local("datawin"),
  local("trade.show.chart"),
  local("trade.show.panel"),
  local("trade.mode"),
  local("tools.fav.v1"),
  local("tools.last.v1"),
  local("indfav"),
  local("shell.layout.v1"),
  local("shell.watch.v1"),
  local("shell.watch.seeded.v1"),
  local("journal.diary.v1", false),
  local("journal.sections.v2"),
  local("journal.setup.done"),
  local("journal.shots.on"),
  local("journal.shots.index.v2"),
  row("journal.shot.v2.", "local", false, true),
  local("analysis.folded.v1"),
  local("log.v1", false),
  local("diag.slow.v1", false),
  local("profile.avatar.v1", false),
  local("profile.chip.v1"),
  local("challenge.name"),
  local("challenge.played.v1"),
  local("challenge.shelf.v1"),
  local("prop.sets.v1"),
]);

// The register row of a key, a prefixed key included; null for a key that
// is not registered.
export function registered(key) {
  const text = String(key);
  return STORAGE_KEYS.find((r) => (r.prefix ? text.startsWith(r.key) : text === r.key)) ?? null;
}
