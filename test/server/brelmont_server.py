#!/usr/bin/env python3
"""Brelmont test server: WebDAV + OCS file server for the client's tests.

  python3 test/server/brelmont_server.py --port 0 --data DIR [--host 127.0.0.1]
      [--users alice:secret,bob:pw] [--config FILE.json] [--https] [--cert-dir DIR]
      [--port-file FILE]

Prints "LISTENING <base-url>" on stdout once it accepts connections.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from brelmont.runner import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
