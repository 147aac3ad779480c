// Points the packages of a project at the SIMD stand-in, in place:
//   node rewrite.mjs <project dir> <stand-in package name>
// The stand-in (the folder simd/ beside this script) must already be a
// package of the project under that name. In every other package the import
// of moonbitlang/core/simd becomes an import of the stand-in under the same
// alias, the experimental-package option for it goes, a package whose code
// uses `@simd.` or the type V128 without importing the SIMD package gets the
// import, and the bare type name V128 is written @simd.V128.
import fs from "node:fs";
import path from "node:path";

const [root, standin] = process.argv.slice(2);
if (!root || !standin) {
  console.error("usage: node rewrite.mjs <project dir> <stand-in package name>");
  process.exit(2);
}
const modText = fs.readFileSync(path.join(root, "moon.mod"), "utf8");
const modName = /^name = "(.*)"$/m.exec(modText)?.[1];
if (!modName || !standin.startsWith(modName + "/")) {
  console.error(`rewrite: ${standin} is not a package of the module ${modName}`);
  process.exit(1);
}
const standinDir = path.resolve(root, standin.slice(modName.length + 1));

const packages = [];
const walk = (dir) => {
  for (const e of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    if (!e.isDirectory() || e.name.startsWith(".") || e.name === "node_modules") continue;
    const sub = path.join(dir, e.name);
    if (sub === standinDir) continue;
    if (fs.existsSync(path.join(sub, "moon.pkg"))) packages.push(sub);
    walk(sub);
  }
};
walk(root);

const importLine = `  "${standin}" @simd,`;
const bareType = /(^|[^.@A-Za-z0-9_])V128\b/g;
for (const dir of packages) {
  const pkgFile = path.join(dir, "moon.pkg");
  const option = String.raw`"allow-experimental-packages"\s*:\s*\[\s*"moonbitlang/core/simd"\s*\]`;
  let pkg = fs.readFileSync(pkgFile, "utf8")
    .replace(new RegExp(String.raw`,\s*` + option, "g"), "")
    .replace(new RegExp(String.raw`[ \t]*` + option + String.raw`[ \t]*,?[ \t]*\n?`, "g"), "")
    .replace(/"moonbitlang\/core\/simd"(\s+@simd)?/g, `"${standin}" @simd`);
  const sources = fs.readdirSync(dir).filter((f) => f.endsWith(".mbt")).sort();
  let uses = false;
  for (const f of sources) {
    const file = path.join(dir, f);
    const text = fs.readFileSync(file, "utf8");
    if (text.includes("@simd.") || /\bV128\b/.test(text)) uses = true;
    const out = text.replace(bareType, "$1@simd.V128");
    if (out !== text) fs.writeFileSync(file, out);
  }
  if (uses && !pkg.includes(`"${standin}"`)) {
    pkg = /^import \{\n/m.test(pkg)
      ? pkg.replace(/^import \{\n/m, `import {\n${importLine}\n`)
      : `import {\n${importLine}\n}\n\n${pkg}`;
  }
  fs.writeFileSync(pkgFile, pkg);
}
