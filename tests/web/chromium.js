// Debian's Chromium, headless, as the web tests start it: a fresh profile,
// no GPU, nothing fetched in the background (there is no network), and no
// sandbox only where Chromium refuses one, for root.
"use strict";
const {chromium} = require("playwright-core");

const FLAGS = ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--no-first-run", "--autoplay-policy=no-user-gesture-required"];

function launch(extra = []) {
    const root = typeof process.geteuid === "function" && process.geteuid() === 0;
    // A fresh profile of playwright's own in a new temporary folder each time.
    return chromium.launch({
        executablePath: process.env.ZV_CHROMIUM || "chromium",
        headless: true,
        chromiumSandbox: !root,
        args: FLAGS.concat(extra),
    });
}

module.exports = {launch, FLAGS};
