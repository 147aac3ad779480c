// Commands of the replayed subset that fail for a known reason, each as
// { script, line, reason } (with `simplify` to limit it to one option set).
// The report names the entries that pass again, so that they can go. None
// fails today.
export const EXPECTED_FAILURES = [];
