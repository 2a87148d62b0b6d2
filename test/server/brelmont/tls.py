"""Self-signed certificate for --https, made with the openssl command."""

import ipaddress
import os
import ssl
import subprocess

CERT_NAME = "brelmont-cert.pem"
KEY_NAME = "brelmont-key.pem"


def _san(host):
    names = ["DNS:localhost", "IP:127.0.0.1", "IP:::1"]
    if host:
        try:
            ipaddress.ip_address(host)
            entry = "IP:" + host
        except ValueError:
            entry = "DNS:" + host
        if entry not in names:
            names.append(entry)
    return ",".join(names)


def ensure_certificate(cert_dir, host="127.0.0.1"):
    """Return (cert_path, key_path); an existing pair in cert_dir is reused so
    clients that trusted it once keep trusting it."""
    os.makedirs(cert_dir, exist_ok=True)
    cert = os.path.join(cert_dir, CERT_NAME)
    key = os.path.join(cert_dir, KEY_NAME)
    if os.path.exists(cert) and os.path.exists(key):
        return cert, key
    cmd = ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-keyout", key, "-out", cert, "-days", "825",
           "-subj", "/O=Brelmont/CN=Brelmont test server",
           "-addext", "subjectAltName=" + _san(host),
           "-addext", "basicConstraints=critical,CA:TRUE"]
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("openssl failed: %s" % result.stderr.decode("utf-8", "replace"))
    os.chmod(key, 0o600)
    return cert, key


def server_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx
