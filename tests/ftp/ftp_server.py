#!/usr/bin/python3
"""A loopback FTP server for the download tests, on Debian's python3-pyftpdlib.

Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it listens.
  --throttle B   sends at most B bytes per second on a data connection
  --truncate N   ends every download after N bytes, reporting success
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class ShortFile:
    """A file that ends early, so the server sends fewer bytes than SIZE said."""

    def __init__(self, f, limit):
        self._f = f
        self._left = limit
        self.name = f.name
        self.closed = False

    def read(self, n=-1):
        if self._left <= 0:
            return b""
        if n < 0 or n > self._left:
            n = self._left
        data = self._f.read(n)
        self._left -= len(data)
        return data

    def seek(self, *args):
        return self._f.seek(*args)

    def close(self):
        self.closed = True
        self._f.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--truncate", type=int, default=-1)
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.dir, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0.05
    Handler.use_sendfile = False
    if args.throttle > 0:
        class Throttled(ThrottledDTPHandler):
            pass
        Throttled.write_limit = args.throttle
        Handler.dtp_handler = Throttled
    if args.truncate >= 0:
        class ShortFS(AbstractedFS):
            def open(self, filename, mode):
                f = super().open(filename, mode)
                return ShortFile(f, args.truncate) if "r" in mode else f
        Handler.abstracted_fs = ShortFS

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT", server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
