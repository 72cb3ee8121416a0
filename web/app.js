// The page: a sound (the demo phrase, or the visitor's WAV file, which is
// read here and sent nowhere), z_varmo~'s controls, live play through an
// AudioWorklet running Pd with the plug-in (worklet.js), and an offline
// render of the whole sound through the same worklet, with a download of the
// result and the spectrograms of input and output.
//
// What the page last rendered stays in window.zvPage for whoever drives it
// (the browser test): {render, live} as Float32Arrays, and with ?record-live
// in the address the live play keeps its output too.
"use strict";

const MAX_SECONDS = 600;  // the longest sound the page takes: a copy of it is kept for each play
const $ = (id) => document.getElementById(id);
const zvPage = (window.zvPage = {render: null, live: null, rate: 0});
let sound = null, wasm = null, live = null;

function message(text) {
    $("message").textContent = text;
    $("message").hidden = !text;
}

function status(text) {
    $("status").textContent = text;
}

// The messages that set the controls before the first quantum. The object
// starts active; "active 1" to an active object would fade its dry sound in
// and out again, so only a bypass is sent.
function controls() {
    return [["pitch", Number($("pitch").value)], ["chunk", Number($("chunk").value)]]
        .concat($("active").checked ? [] : [["active", 0]]);
}

async function wasmBytes() {
    if (!wasm) {
        const r = await fetch("z_varmo.wasm");
        if (!r.ok) throw new Error(`z_varmo.wasm could not be loaded (${r.status})`);
        wasm = new Uint8Array(await r.arrayBuffer());
    }
    return wasm;
}

function use(wav, name) {
    const seconds = wav.samples.length / wav.rate;
    if (!wav.samples.length) throw new WavError("This WAV file holds no samples.");
    if (seconds > MAX_SECONDS)
        throw new WavError(`This sound is ${Math.round(seconds)} s long; the page takes at most ${MAX_SECONDS} s ` +
                           "(each play keeps a copy of it in memory). Cut it shorter and try again.");
    sound = {samples: wav.samples, rate: wav.rate, name};
    $("loaded").textContent = `${name}: ${seconds.toFixed(2)} s at ${wav.rate} Hz` +
        (wav.channels > 1 ? `, ${wav.channels} channels mixed to one` : "");
    drawSpectrogram($("spectrogram-in"), sound.samples, sound.rate);
    $("spectrogram-out").getContext("2d").clearRect(0, 0, 460, 200);
    $("live").disabled = $("render").disabled = false;
    $("download").hidden = true;
    message("");
}

async function load(buffer, name) {
    try {
        use(readWav(buffer), name);
    } catch (e) {
        if (!(e instanceof WavError)) throw e;
        message(`${name}: ${e.message}`);
    }
}

async function node(ctx, options) {
    await ctx.audioWorklet.addModule("worklet.js");
    const n = new AudioWorkletNode(ctx, "z-varmo", {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
        processorOptions: Object.assign({wasm: await wasmBytes(), input: sound.samples, controls: controls()}, options),
    });
    n.connect(ctx.destination);
    return n;
}

async function render() {
    status("Rendering…");
    const ctx = new OfflineAudioContext(1, sound.samples.length, sound.rate);
    const n = await node(ctx, {record: false});
    let failed = null;
    n.port.onmessage = (e) => { if (e.data.error) failed = e.data.error; };
    const out = (await ctx.startRendering()).getChannelData(0);
    if (failed) throw new Error(failed);
    zvPage.render = out;
    zvPage.rate = sound.rate;
    drawSpectrogram($("spectrogram-out"), out, sound.rate);
    const a = $("download");
    if (a.href) URL.revokeObjectURL(a.href);
    a.href = URL.createObjectURL(new Blob([writeWav(out, sound.rate)], {type: "audio/wav"}));
    a.hidden = false;
    status(`Rendered ${(out.length / sound.rate).toFixed(2)} s.`);
}

async function play() {
    stop();
    let ctx;
    try {
        ctx = new AudioContext({sampleRate: sound.rate});
    } catch (e) {
        message(`No audio output could be opened (${e.message}). The offline render still works.`);
        return;
    }
    const record = new URLSearchParams(location.search).has("record-live");
    const n = await node(ctx, {record});
    live = {ctx, node: n};
    n.port.onmessage = (e) => {
        if (e.data.error) message(`Pd did not start in the audio thread: ${e.data.error}`);
        if (e.data.done) {
            if (record) zvPage.live = e.data.recorded;
            status("Played to the end.");
            stop();
        }
    };
    await ctx.resume();
    await new Promise((r) => setTimeout(r, 1500));
    if (live && live.ctx === ctx && ctx.state !== "running") {
        message("The browser did not start audio output (no audio device?). The offline render still works.");
        stop();
        return;
    }
    if (live && live.ctx === ctx) {
        status("Playing…");
        $("stop").disabled = false;
    }
}

function stop() {
    if (!live) return;
    live.node.disconnect();
    live.ctx.close();
    live = null;
    $("stop").disabled = true;
}

function send(name, value) {
    if (live) live.node.port.postMessage({control: name, value});
}

function wire() {
    for (const id of ["pitch", "chunk"]) {
        $(id).addEventListener("input", () => {
            $(`${id}-value`).textContent = $(id).value;
            send(id, Number($(id).value));
        });
    }
    $("active").addEventListener("change", () => send("active", $("active").checked ? 1 : 0));
    const guard = (f) => () => f().catch((e) => { status(""); message(String(e && e.message || e)); });
    $("demo").addEventListener("click", guard(async () => {
        const r = await fetch("demo.wav");
        await load(await r.arrayBuffer(), "the demo phrase");
    }));
    $("file").addEventListener("change", guard(async () => {
        const f = $("file").files[0];
        if (f) await load(await f.arrayBuffer(), f.name);
    }));
    const drop = $("drop");
    drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", guard(async (e) => {
        e.preventDefault();
        drop.classList.remove("over");
        const f = e.dataTransfer.files[0];
        if (f) await load(await f.arrayBuffer(), f.name);
    }));
    $("render").addEventListener("click", guard(render));
    $("live").addEventListener("click", guard(play));
    $("stop").addEventListener("click", stop);
}

if (typeof AudioWorkletNode === "undefined" || typeof OfflineAudioContext === "undefined" ||
    !window.isSecureContext) {
    message("This browser cannot run the plug-in here: it needs AudioWorklet, which browsers offer to pages " +
            "served over https or from this machine (http://127.0.0.1).");
    document.querySelectorAll("button, input").forEach((e) => { e.disabled = true; });
} else {
    wire();
}
