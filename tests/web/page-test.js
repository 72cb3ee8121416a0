// The browser test of the page: node page-test.js URL REFERENCE.wav OUTDIR
// drives the page served at URL in headless Chromium as a visitor would:
// the page loads with no message; the demo phrase, rendered offline through
// the page's own code with its controls as they start (pitch 70, chunk
// 2205), and its WAV download, equal REFERENCE.wav (the native render of the
// demo's "up a fifth") sample for sample; so does the live play in a
// real-time AudioContext; a file that is not a WAV gets its message. The
// page's picture after the render goes to OUTDIR/web-page.png.
// One line a check, PASS or FAIL; the exit status is 1 when one failed.
"use strict";
const fs = require("fs");
const path = require("path");
const {launch} = require("./chromium.js");
const {readWav} = require("../../web/wav.js");

let failures = 0;
function check(ok, what, detail) {
    console.log(`${ok ? "PASS" : "FAIL"} page: ${what}${!ok && detail ? ": " + detail : ""}`);
    if (!ok) failures++;
}

function compare(got, want) {
    if (!got) return "nothing";
    if (got.length !== want.length) return `${got.length} samples, not ${want.length}`;
    let differing = 0, first = -1;
    for (let i = 0; i < want.length; i++) {
        if (Object.is(got[i], want[i]) || got[i] === want[i]) continue;
        if (first < 0) first = i;
        differing++;
    }
    return differing ? `${differing} samples differ, the first at ${first}` : null;
}

async function main() {
    const [url, reference, out] = process.argv.slice(2);
    const want = readWav(fs.readFileSync(reference).buffer.slice(0)).samples;
    fs.mkdirSync(out, {recursive: true});
    const browser = await launch();
    process.on("SIGTERM", () => browser.close().finally(() => process.exit(143)));
    try {
        const context = await browser.newContext({acceptDownloads: true, viewport: {width: 1040, height: 900}});
        const page = await context.newPage();
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        await page.goto(url + "?record-live");
        check(await page.isHidden("#message"), "the page loads with no message",
              await page.textContent("#message"));

        await page.click("#demo");
        await page.waitForSelector("#render:enabled", {timeout: 20000});
        await page.click("#render");
        await page.waitForFunction(() => window.zvPage.render || !document.getElementById("message").hidden,
                                   null, {timeout: 60000});
        const render = await page.evaluate(() => window.zvPage.render && Array.from(window.zvPage.render));
        let diff = compare(render && Float32Array.from(render), want);
        check(!diff, `the demo phrase rendered offline (${want.length} samples) equals the native render`,
              diff || await page.textContent("#message"));
        const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
        const file = path.join(out, "download.wav");
        await download.saveAs(file);
        diff = compare(readWav(fs.readFileSync(file).buffer.slice(0)).samples, want);
        check(!diff, "its download is a WAV file of the same samples", diff);
        await page.screenshot({path: path.join(out, "web-page.png"), fullPage: true});

        await page.click("#live");
        await page.waitForFunction(() => window.zvPage.live || !document.getElementById("message").hidden,
                                   null, {timeout: 60000});
        const played = await page.evaluate(() => window.zvPage.live && Array.from(window.zvPage.live));
        diff = compare(played && Float32Array.from(played), want);
        check(!diff, "the live play in a real-time AudioContext gives the same samples",
              diff || await page.textContent("#message"));

        await page.setInputFiles("#file", {name: "notes.wav", mimeType: "audio/wav", buffer: Buffer.from("not a sound\n")});
        await page.waitForSelector("#message:visible", {timeout: 10000});
        const text = await page.textContent("#message");
        check(/not a WAV file/.test(text), "a file that is not a WAV gets a plain message", text);
        check(!errors.length, "no error in the page's scripts", errors.join(" | "));
    } finally {
        await browser.close();
    }
    process.exitCode = failures ? 1 : 0;
}

main().catch((e) => {
    console.log(`FAIL page: the test did not run: ${e && e.stack || e}`);
    process.exitCode = 1;
});
