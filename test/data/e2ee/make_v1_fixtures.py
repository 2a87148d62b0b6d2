#!/usr/bin/env python3
"""Writes the version-1 encrypted-folder metadata fixtures of testfoldermetadata.

The RSA work is done by the openssl command line (OAEP, SHA-256, MGF1-SHA-256), independent of the client's
own code. The command line cannot do AES-GCM, so these fixtures carry no file entries; documents with
entries are built inside the test with OpenSSL's library calls.

Run from this directory: python3 make_v1_fixtures.py
"""

import base64
import json
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = bytes.fromhex("00112233445566778899aabbccddeeff")
OLD_KEY = bytes.fromhex("ffeeddccbbaa99887766554433221100")


def run(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def wrap(cert_path, plain):
    with tempfile.TemporaryDirectory() as tmp:
        pub = os.path.join(tmp, "pub.pem")
        with open(pub, "wb") as f:
            f.write(run("x509", "-in", cert_path, "-pubkey", "-noout"))
        return run("pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-pkeyopt", "rsa_padding_mode:oaep",
                   "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256", data=plain)


def ocs(document):
    return json.dumps({"ocs": {"data": {"meta-data": json.dumps(document)}}})


def main():
    key_path = os.path.join(HERE, "fixture-key.pem")
    cert_path = os.path.join(HERE, "fixture-cert.pem")
    if not os.path.exists(key_path):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_path, "-out", cert_path,
            "-days", "36500", "-subj", "/O=Brelmont/CN=alice")
    # "1.0": no "metadataKey"; the key under the name that sorts last in "metadataKeys" is the one in use.
    # Each member is the RSA wrap of the Base64 text of a key.
    document = {
        "metadata": {
            "metadataKeys": {
                "0": base64.b64encode(wrap(cert_path, base64.b64encode(OLD_KEY))).decode(),
                "1": base64.b64encode(wrap(cert_path, base64.b64encode(KEY))).decode(),
            }
        }
    }
    with open(os.path.join(HERE, "v1_0-metadatakeys.json"), "w") as f:
        f.write(ocs(document))


if __name__ == "__main__":
    main()
