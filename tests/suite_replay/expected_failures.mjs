// Commands of the replayed subset that fail for a known reason, each with
// that reason. `simplify` limits an entry to one option set. The report
// names the entries that pass again, so that they can go.
const GLOBALS = "imported globals read as 0: the Host has no field for them";
const EMPTY_PAST_END = "an empty active segment past the end of its memory or table does not trap";
const ELEM_PAST_TABLE = "an element segment running past the table's end panics instead of trapping";

const at = (script, lines, reason) => lines.map((line) => ({ script, line, reason }));

export const EXPECTED_FAILURES = [
  ...at("global.wast", [202, 203, 270], GLOBALS),
  ...at("imports.wast", [243, 244, 245, 246], GLOBALS),
  ...at("linking.wast", [241], GLOBALS),
  ...at("threads/imports.wast", [226, 227, 228, 229], GLOBALS),
  ...at("data.wast", [203, 210], EMPTY_PAST_END),
  ...at("elem.wast", [247], EMPTY_PAST_END),
  ...at("elem.wast", [220, 229, 238, 254, 271, 288, 305], ELEM_PAST_TABLE),
];
