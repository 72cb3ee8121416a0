// worklet.js: what Emscripten's glue below looks for and an
// AudioWorkletGlobalScope lacks: a clock.
if (typeof performance === "undefined") globalThis.performance = {now: () => Date.now()};
