# A stand-in development server for the app create tests: answers every
# request on 127.0.0.1:<port> with 404 and logs each one on standard output.
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, format, *args):
        print("stand-in dev server: " + format % args, flush=True)


port = int(sys.argv[1])
server = http.server.HTTPServer(("127.0.0.1", port), Handler)
print("stand-in dev server on %d" % port, flush=True)
server.serve_forever()
