// Runs the batch Pd of pd_batch.c (its Emscripten glue, a factory function)
// over the files of one folder, in Node or in a browser page alike: the
// files are written into the module's file system at the folder's own path,
// the program runs there with Pd's flags, and the files it wrote or changed
// come back with its console lines and its exit status.
//   runPdBatch(factory, wasmBytes, args, folder, files)
//     files: an object of relative path -> Uint8Array
//     resolves to {status, console: [lines], files: {relative path: Uint8Array}}
"use strict";

async function runPdBatch(factory, wasmBytes, args, folder, files) {
    const lines = [];
    let status = null;
    const mod = await factory({
        wasmBinary: wasmBytes,
        print: (text) => lines.push(text),
        printErr: (text) => lines.push(text),
        quit: (code, toThrow) => {
            status = code;
            throw toThrow;
        },
    });
    const FS = mod.FS;
    const mkdirs = (path) => {
        let at = "";
        for (const part of path.split("/").filter((p) => p)) {
            at += "/" + part;
            try { FS.mkdir(at); } catch (e) { /* there already */ }
        }
    };
    mkdirs(folder);
    for (const [name, bytes] of Object.entries(files)) {
        const path = folder + "/" + name;
        mkdirs(path.slice(0, path.lastIndexOf("/")));
        FS.writeFile(path, bytes);
    }
    FS.chdir(folder);
    const ret = mod.callMain(args);
    if (status === null) status = ret;
    const out = {};
    const walk = (dir, rel) => {
        for (const name of FS.readdir(dir)) {
            if (name === "." || name === "..") continue;
            const path = dir + "/" + name, key = rel ? rel + "/" + name : name;
            if (FS.isDir(FS.stat(path).mode)) {
                walk(path, key);
                continue;
            }
            const bytes = FS.readFile(path);
            const before = files[key];
            if (!before || before.length !== bytes.length || before.some((b, i) => b !== bytes[i]))
                out[key] = bytes;
        }
    };
    walk(folder, "");
    return {status, console: lines, files: out};
}

if (typeof module === "object") module.exports = {runPdBatch};
