"""Serves a folder over HTTP on this machine alone (127.0.0.1), as any static
web host would serve the page of web/: files only, with the types a browser
wants for scripts and WebAssembly.

    python3 scripts/zvrun/webserve.py FOLDER [PORT]
        prints the page's address, then serves until stopped (PORT 0: any free one)"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".js": "text/javascript", ".wasm": "application/wasm", ".wav": "audio/wav"})

    def log_message(self, format, *args):
        pass


def main(argv):
    if not 1 <= len(argv) <= 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    port = int(argv[1]) if len(argv) > 1 else 8000
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=argv[0]))
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
