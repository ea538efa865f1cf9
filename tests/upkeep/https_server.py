"""A plain HTTPS file server on loopback for the self-upgrade tests.

https_server.py CERT KEY FOLDER: serves FOLDER on 127.0.0.1, a free port, and writes
"PORT <n>" to standard output once it listens.
"""
import functools
import http.server
import ssl
import sys

cert, key, folder = sys.argv[1:4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
