// A spectrogram of one channel drawn into a canvas: frames of 1024 samples
// (Hann window, a radix-2 FFT), one column of the canvas per stretch of the
// signal, the magnitude in decibels (80 dB of range) as brightness, low
// frequencies at the bottom.
"use strict";

function fft(re, im) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; i++) {
        let bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            [re[i], re[j]] = [re[j], re[i]];
            [im[i], im[j]] = [im[j], im[i]];
        }
    }
    for (let len = 2; len <= n; len <<= 1) {
        const a = -2 * Math.PI / len, wr = Math.cos(a), wi = Math.sin(a);
        for (let i = 0; i < n; i += len) {
            let cr = 1, ci = 0;
            for (let k = 0; k < len / 2; k++) {
                const p = i + k, q = p + len / 2;
                const tr = re[q] * cr - im[q] * ci, ti = re[q] * ci + im[q] * cr;
                re[q] = re[p] - tr; im[q] = im[p] - ti;
                re[p] += tr; im[p] += ti;
                [cr, ci] = [cr * wr - ci * wi, cr * wi + ci * wr];
            }
        }
    }
}

function drawSpectrogram(canvas, samples, rate) {
    const n = 1024, g = canvas.getContext("2d"), w = canvas.width, h = canvas.height;
    const image = g.createImageData(w, h);
    const re = new Float64Array(n), im = new Float64Array(n);
    const top = Math.min(n / 2, Math.ceil((8000 / (rate / 2)) * (n / 2)));  // up to 8 kHz
    for (let x = 0; x < w; x++) {
        const start = Math.floor((x / w) * Math.max(0, samples.length - n));
        for (let i = 0; i < n; i++) {
            re[i] = (samples[start + i] || 0) * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n));
            im[i] = 0;
        }
        fft(re, im);
        for (let y = 0; y < h; y++) {
            const bin = Math.floor(((h - 1 - y) / h) * top);
            const db = 10 * Math.log10((re[bin] ** 2 + im[bin] ** 2) / (n * n / 16) + 1e-12);
            const v = Math.max(0, Math.min(1, (db + 80) / 80));
            const at = (y * w + x) * 4;
            image.data[at] = 255 * Math.min(1, v * 1.6);
            image.data[at + 1] = 255 * Math.max(0, v * 1.6 - 0.6);
            image.data[at + 2] = 255 * (v < 0.4 ? v * 1.5 : Math.max(0, 1.2 - v * 1.2));
            image.data[at + 3] = 255;
        }
    }
    g.putImageData(image, 0, 0);
}
