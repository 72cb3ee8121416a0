// WAV files in and out: a RIFF/WAVE file of PCM (8, 16, 24 or 32 bits) or
// IEEE float (32 or 64 bits) samples read into one channel (the mean of its
// channels), and one channel written as 32-bit float. A file that is none of
// these is refused with a plain reason.
"use strict";

class WavError extends Error {}

function readWav(buffer) {
    const v = new DataView(buffer);
    const tag = (at) => String.fromCharCode(v.getUint8(at), v.getUint8(at + 1), v.getUint8(at + 2), v.getUint8(at + 3));
    if (buffer.byteLength < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE")
        throw new WavError("This is not a WAV file (it has no RIFF/WAVE header).");
    let format = null, data = null;
    for (let at = 12; at + 8 <= buffer.byteLength;) {
        const id = tag(at), size = v.getUint32(at + 4, true), body = at + 8;
        if (id === "fmt " && size >= 16) {
            let code = v.getUint16(body, true);
            if (code === 0xfffe && size >= 40) code = v.getUint16(body + 24, true);  // WAVE_FORMAT_EXTENSIBLE
            format = {code, channels: v.getUint16(body + 2, true), rate: v.getUint32(body + 4, true),
                      bits: v.getUint16(body + 14, true)};
        } else if (id === "data") {
            data = {at: body, size: Math.min(size, buffer.byteLength - body)};
        }
        at = body + size + (size & 1);
    }
    if (!format) throw new WavError("This WAV file has no format chunk.");
    if (!data) throw new WavError("This WAV file has no data chunk.");
    const {code, channels, rate, bits} = format;
    const ints = code === 1 && [8, 16, 24, 32].includes(bits), floats = code === 3 && [32, 64].includes(bits);
    if (!ints && !floats)
        throw new WavError(`This WAV file holds ${bits}-bit samples of format ${code}; ` +
                           "only PCM (8 to 32 bits) and float (32 or 64 bits) can be read.");
    if (channels < 1 || rate < 3000 || rate > 768000)
        throw new WavError(`This WAV file says ${channels} channels at ${rate} Hz, which cannot be played.`);
    const step = bits / 8, frames = Math.floor(data.size / (step * channels));
    const sample = (at) => {
        if (floats) return bits === 32 ? v.getFloat32(at, true) : v.getFloat64(at, true);
        if (bits === 8) return (v.getUint8(at) - 128) / 128;
        if (bits === 16) return v.getInt16(at, true) / 32768;
        if (bits === 24) return ((v.getUint8(at) | v.getUint8(at + 1) << 8 | v.getInt8(at + 2) << 16)) / 8388608;
        return v.getInt32(at, true) / 2147483648;
    };
    const out = new Float32Array(frames);
    for (let f = 0; f < frames; f++) {
        let sum = 0;
        for (let c = 0; c < channels; c++) sum += sample(data.at + (f * channels + c) * step);
        out[f] = channels === 1 ? sum : sum / channels;
    }
    return {rate, channels, samples: out};
}

function writeWav(samples, rate) {
    const buffer = new ArrayBuffer(44 + samples.length * 4), v = new DataView(buffer);
    const tag = (at, s) => { for (let i = 0; i < 4; i++) v.setUint8(at + i, s.charCodeAt(i)); };
    tag(0, "RIFF"); v.setUint32(4, 36 + samples.length * 4, true); tag(8, "WAVE");
    tag(12, "fmt "); v.setUint32(16, 16, true); v.setUint16(20, 3, true); v.setUint16(22, 1, true);
    v.setUint32(24, rate, true); v.setUint32(28, rate * 4, true); v.setUint16(32, 4, true); v.setUint16(34, 32, true);
    tag(36, "data"); v.setUint32(40, samples.length * 4, true);
    new Float32Array(buffer, 44).set(samples);
    return buffer;
}

if (typeof module === "object") module.exports = {readWav, writeWav, WavError};
