// The web host in Node: node pd-node.js GLUE.js PD-FLAG... runs the batch Pd
// of GLUE.js (and GLUE.wasm beside it) in the working folder, as a batch run
// of Pd would: its console on stderr, its exit status as Pd's.
"use strict";
const fs = require("fs");
const path = require("path");
const {runPdBatch} = require("./pd-batch-run.js");

function readTree(dir, rel, into) {
    for (const e of fs.readdirSync(dir, {withFileTypes: true})) {
        const key = rel ? rel + "/" + e.name : e.name;
        if (e.isDirectory()) readTree(path.join(dir, e.name), key, into);
        else if (e.isFile()) into[key] = new Uint8Array(fs.readFileSync(path.join(dir, e.name)));
    }
    return into;
}

async function main() {
    const [glue, ...args] = process.argv.slice(2);
    const factory = require(path.resolve(glue));
    const wasm = fs.readFileSync(path.resolve(glue).replace(/\.js$/, ".wasm"));
    const folder = process.cwd();
    const r = await runPdBatch(factory, new Uint8Array(wasm), args, folder, readTree(folder, "", {}));
    for (const [name, bytes] of Object.entries(r.files)) {
        fs.mkdirSync(path.dirname(path.join(folder, name)), {recursive: true});
        fs.writeFileSync(path.join(folder, name), bytes);
    }
    process.stderr.write(r.console.map((l) => l + "\n").join(""));
    process.exitCode = r.status;
}

main().catch((e) => {
    process.stderr.write(`pd-node: ${e && e.stack || e}\n`);
    process.exitCode = 70;
});
