// The AudioWorklet processor: Pd with z_varmo~ (the glue above this part of
// worklet.js, createZvPd, built to compile its wasm at once) computing the
// input it was made with, quantum by quantum from its first sample: a live
// play and an offline render of the same input give the same samples.
//   processorOptions: {wasm: the .wasm file's bytes, input: Float32Array,
//                      controls: [[name, value]...] sent before the first quantum,
//                      record: whether to post the output back}
// Messages from the page: {control: "pitch", value: 70}, a message to the
// object before the next quantum. It posts {done: true, recorded} after the
// input's last sample, {error} when Pd could not start.
const SELECTORS = ["pitch", "chunk", "active"];

class ZvProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const {wasm, input, controls, record} = options.processorOptions;
        this.input = input;
        this.at = 0;
        this.recorded = record ? new Float32Array(input.length) : null;
        this.pending = (controls || []).map(([control, value]) => ({control, value}));
        this.port.onmessage = (e) => this.pending.push(e.data);
        const pd = {wasmBinary: wasm, print: () => {}, printErr: () => {}};
        try {
            createZvPd(pd);  // compiles and starts at once: pd holds its exports from here
            if (!pd._zv_start(sampleRate)) throw new Error("the patch did not open");
            this.inView = new Float32Array(pd.HEAPF32.buffer, pd._zv_in(), 128);
            this.outView = new Float32Array(pd.HEAPF32.buffer, pd._zv_out(), 128);
            this.pd = pd;
        } catch (e) {
            this.pd = null;
            this.port.postMessage({error: String(e && e.message || e)});
        }
    }

    process(inputs, outputs) {
        const out = outputs[0][0];
        if (!this.pd || !this.input) {
            out.fill(0);
            return Boolean(this.pd && this.input);
        }
        for (const m of this.pending.splice(0))
            if (SELECTORS.includes(m.control)) this.pd._zv_control(SELECTORS.indexOf(m.control), m.value);
        const n = Math.min(128, this.input.length - this.at);
        this.inView.fill(0);
        this.inView.set(this.input.subarray(this.at, this.at + n));
        this.pd._zv_process();
        out.set(this.outView);
        if (this.recorded) this.recorded.set(this.outView.subarray(0, n), this.at);
        this.at += n;
        if (this.at >= this.input.length) {
            this.port.postMessage({done: true, recorded: this.recorded});
            this.input = null;
        }
        return true;
    }
}

registerProcessor("z-varmo", ZvProcessor);
