"""Starting and stopping a server, for the command line and for in-process tests."""

import argparse
import logging
import os
import shutil
import signal
import sys
import tempfile
import threading

from . import tls
from .app import App
from .config import Config
from .httpcore import Server
from .storage import META_DIRNAME

log = logging.getLogger("brelmont")


class RunningServer:
    """A server serving on a background thread. `url` ends with "/"."""

    def __init__(self, config, data_dir=None, host="127.0.0.1", port=0, https=False, cert_dir=None,
                 client_ca=None):
        if client_ca and not https:
            raise ValueError("a client certificate can only be required over https")
        self._temp_dir = None
        if data_dir is None:
            self._temp_dir = tempfile.mkdtemp(prefix="brelmont-data-")
            data_dir = self._temp_dir
        os.makedirs(data_dir, exist_ok=True)
        ssl_context = None
        self.cert_path = None
        self.app = App(config, data_dir, "https" if https else "http")
        try:
            if https:
                cert_dir = cert_dir or os.path.join(self.app.storage.data_dir, META_DIRNAME, "tls")
                self.cert_path, key_path = tls.ensure_certificate(cert_dir, host)
                ssl_context = tls.server_context(self.cert_path, key_path, client_ca)
                self.app.cert_path = self.cert_path
                self.app.client_ca = client_ca
                self.app.storage.protected_paths.add(os.path.realpath(cert_dir))
            self.server = Server((host, port), self.app, ssl_context)
        except BaseException:
            self.app.close()
            self._remove_temp()
            raise
        self.url = self.server.base_url
        self.port = self.server.server_address[1]
        self.data_dir = self.app.storage.data_dir
        self._thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                                        name="brelmont-server", daemon=True)
        self._thread.start()
        self._stopped = False

    def stop(self):
        if self._stopped:
            return
        self._stopped = True
        self.app.faults.clear()
        self.server.stop()
        self._thread.join(timeout=10)
        self.app.close()
        self._remove_temp()

    def _remove_temp(self):
        if self._temp_dir:
            shutil.rmtree(self._temp_dir, ignore_errors=True)
            self._temp_dir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def start_server(users=None, config=None, config_file=None, **kwargs):
    """Start a server in this process. `users` is "alice:secret,bob:pw",
    `config` a dict merged over the defaults."""
    return RunningServer(Config.build(config_file, users, config), **kwargs)


def write_port_file(path, port):
    directory = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".port-", dir=directory)
    with os.fdopen(fd, "w") as f:
        f.write("%d\n" % port)
    os.replace(temp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Brelmont test server (WebDAV + OCS) for the client's tests.")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--data", help="data folder (default: a temporary folder removed at exit)")
    parser.add_argument("--users", help="users as name:password[,name:password...] (default alice:secret)")
    parser.add_argument("--config", help="JSON configuration file")
    parser.add_argument("--https", action="store_true", help="serve TLS with a self-signed certificate")
    parser.add_argument("--cert-dir", help="where the certificate is made or found (default: in the data folder)")
    parser.add_argument("--client-ca", help="with --https: require a client certificate issued by a CA in this "
                                            "PEM file")
    parser.add_argument("--port-file", help="write the port number to this file once listening")
    parser.add_argument("--log-level", default="INFO", help="DEBUG, INFO, WARNING or ERROR (stderr)")
    args = parser.parse_args(argv)

    logging.basicConfig(stream=sys.stderr, level=getattr(logging, args.log_level.upper(), logging.INFO),
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")
    try:
        config = Config.build(args.config, args.users)
    except (OSError, ValueError) as e:
        print("brelmont_server: bad configuration: %s" % e, file=sys.stderr)
        return 2
    if args.client_ca and not args.https:
        print("brelmont_server: --client-ca needs --https", file=sys.stderr)
        return 2

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    try:
        running = RunningServer(config, data_dir=args.data, host=args.host, port=args.port,
                                https=args.https, cert_dir=args.cert_dir, client_ca=args.client_ca)
    except (OSError, RuntimeError) as e:
        print("brelmont_server: cannot start: %s" % e, file=sys.stderr)
        return 1
    try:
        if running.cert_path:
            print("certificate: %s" % running.cert_path, file=sys.stderr, flush=True)
        log.info("data folder %s, users %s", running.data_dir, ", ".join(config.users()))
        if args.port_file:
            write_port_file(args.port_file, running.port)
        sys.stdout.write("LISTENING %s\n" % running.url)
        sys.stdout.flush()
        while not stop.wait(0.5):
            pass
        log.info("stopping")
    finally:
        running.stop()
    return 0
