"""Self-signed certificate for --https, made with the openssl command, and the
optional demand for a client certificate (--client-ca)."""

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


def server_context(cert, key, client_ca=None):
    """The server's TLS context. With `client_ca` (a PEM file of CA certificates)
    every client must present a certificate issued by one of them, or its
    handshake fails."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if client_ca:
        ctx.load_verify_locations(cafile=client_ca)
        ctx.verify_mode = ssl.CERT_REQUIRED
    return ctx


def peer_common_name(sock):
    """The common name of the certificate the client presented on `sock`, or None."""
    getpeercert = getattr(sock, "getpeercert", None)
    if getpeercert is None:
        return None
    try:
        cert = getpeercert()
    except (ValueError, OSError):
        return None
    for rdn in (cert or {}).get("subject", ()):
        for key, value in rdn:
            if key == "commonName":
                return value
    return None
