// The web host in headless Chromium: node pd-chromium.js GLUE.js PD-FLAG...
// runs the batch Pd of GLUE.js (and GLUE.wasm beside it) in a Chromium page,
// over the files of the working folder, as pd-node.js does in Node: the
// page's own origin is served from here (nothing reaches a network), the
// folder's files go into the page and the ones the run wrote come back.
// Chromium is Debian's (ZV_CHROMIUM, default chromium on PATH), driven by
// playwright-core (on NODE_PATH: scripts/deps.sh need_web installs it).
"use strict";
const fs = require("fs");
const path = require("path");
const {launch} = require("./chromium.js");

function readTree(dir, rel, into) {
    for (const e of fs.readdirSync(dir, {withFileTypes: true})) {
        const key = rel ? rel + "/" + e.name : e.name;
        if (e.isDirectory()) readTree(path.join(dir, e.name), key, into);
        else if (e.isFile()) into[key] = fs.readFileSync(path.join(dir, e.name)).toString("base64");
    }
    return into;
}

const PAGE = `<!doctype html><meta charset="utf-8"><title>pd-batch</title>
<script src="pd-batch-run.js"></script><script src="glue.js"></script>`;

async function main() {
    const [glue, ...args] = process.argv.slice(2);
    const glueFile = path.resolve(glue);
    const served = {
        "/index.html": [PAGE, "text/html"],
        "/pd-batch-run.js": [fs.readFileSync(path.join(__dirname, "pd-batch-run.js")), "text/javascript"],
        "/glue.js": [fs.readFileSync(glueFile), "text/javascript"],
        "/glue.wasm": [fs.readFileSync(glueFile.replace(/\.js$/, ".wasm")), "application/wasm"],
    };
    const folder = process.cwd();
    const browser = await launch();
    const stop = () => browser.close().finally(() => process.exit(143));
    process.on("SIGTERM", stop);
    try {
        const page = await browser.newPage();
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        await page.route("**/*", (route) => {
            const found = served[new URL(route.request().url()).pathname];
            if (!found) return route.fulfill({status: 404, body: ""});
            return route.fulfill({status: 200, body: found[0], contentType: found[1]});
        });
        await page.goto("http://pd-batch.invalid/index.html");
        const r = await page.evaluate(async ([args, folder, files]) => {
            const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
            const input = {};
            for (const [k, v] of Object.entries(files)) input[k] = bytes(v);
            const wasm = new Uint8Array(await (await fetch("glue.wasm")).arrayBuffer());
            const out = await runPdBatch(createPdBatch, wasm, args, folder, input);
            const b64 = (u8) => {
                let s = "";
                for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
                return btoa(s);
            };
            const written = {};
            for (const [k, v] of Object.entries(out.files)) written[k] = b64(v);
            return {status: out.status, console: out.console, files: written, agent: navigator.userAgent};
        }, [args, folder, readTree(folder, "", {})]);
        for (const [name, b64] of Object.entries(r.files)) {
            fs.mkdirSync(path.dirname(path.join(folder, name)), {recursive: true});
            fs.writeFileSync(path.join(folder, name), Buffer.from(b64, "base64"));
        }
        process.stderr.write(r.console.concat(errors).map((l) => l + "\n").join(""));
        process.exitCode = errors.length ? 70 : r.status;
    } finally {
        await browser.close();
    }
}

main().catch((e) => {
    process.stderr.write(`pd-chromium: ${e && e.stack || e}\n`);
    process.exitCode = 70;
});
