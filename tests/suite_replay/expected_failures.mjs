// Commands of the replayed subset that fail for a known reason, each with
// that reason. `simplify` limits an entry to one option set.
export const EXPECTED_FAILURES = [
];
