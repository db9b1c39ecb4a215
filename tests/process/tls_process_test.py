#!/usr/bin/env python3
"""Process-level tests of HTTPS and authentication: the real agent with
[TLS] and [Users], read by the clients people use (curl, Python's ssl, a
real Prometheus, testssl.sh), and by clients that never finish a handshake.

Usage: tls_process_test.py linux AGENT MONITOR
       tls_process_test.py windows AGENT.exe MONITOR.exe   (under wine)
Prints "N passed, N failed" at the end; exits non-zero when any failed.
"""
import json
import os
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_support as kv  # noqa: E402 - the command line and shared helpers
from process_support import (  # noqa: E402 - the test certificates and users
    ALICE, ALICE_PASSWORD, BOB, BOB_PASSWORD, CHALLENGE, copy_test_certificates, secure_folder)

WINDOWS = kv.WINDOWS
TESTS = []
# What the build's TLS library offers, from its headers (tests/CMakeLists.txt):
# TLS 1.3 with mbedTLS 3.x (Debian 13), TLS 1.2 at most with 2.28 (Debian 12).
TLS13 = os.environ.get("KV_EXPECT_TLS13") == "1"
TLS13_SUITES = ("TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256")


def test(function):
    TESTS.append(function)
    return function


def curl(url, f, *args):
    """curl's exit code, the headers and the body it printed."""
    result = subprocess.run(["curl", "-sS", "-i", "--max-time", "30", "--cacert",
                             os.path.join(f.path, "ca.pem"), *args, url],
                            capture_output=True, timeout=60)
    head, _, body = result.stdout.decode("utf-8", "replace").partition("\r\n\r\n")
    return result.returncode, head, body, result.stderr.decode("utf-8", "replace")


def raw_exchange(port, payload, wait=20):
    """What the agent sends back to `payload` on a plain connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=wait) as s:
        s.sendall(payload)
        data = b""
        try:
            while len(data) < 65536:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    return data


@test
def curl_reads_the_readings_over_tls_1_2_with_a_password():
    f, sections = secure_folder()
    try:
        port = kv.free_port()
        kv.serving(f, port, settings=sections)
        url = f"https://localhost:{port}/?format=json"
        rc, head, body, err = curl(url, f, "--tlsv1.2", "--tls-max", "1.2", "-u",
                                   f"{ALICE}:{ALICE_PASSWORD}", "-v")
        kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), f"{rc} {head} {err}")
        kv.check("comment" in json.loads(body), body)
        kv.check("SSL connection using TLSv1.2 / ECDHE-ECDSA-" in err, err)
        # A UTF-8 password, as htpasswd hashed it.
        rc, head, body, err = curl(url, f, "-u", f"{BOB}:{BOB_PASSWORD}")
        kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), f"{rc} {head} {err}")
        # Older protocols are refused.
        rc, head, body, err = curl(url, f, "--tlsv1.1", "--tls-max", "1.1", "-u",
                                   f"{ALICE}:{ALICE_PASSWORD}")
        kv.check(rc != 0 and not head, f"TLS 1.1 answered: {rc} {head}")
        # Python's own TLS client, verifying the name.
        context = ssl.create_default_context(cafile=os.path.join(f.path, "ca.pem"))
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as s:
                kv.check(s.version() == "TLSv1.2", s.version())
                kv.check(s.cipher()[0] in ("ECDHE-ECDSA-AES128-GCM-SHA256",
                                           "ECDHE-ECDSA-AES256-GCM-SHA384",
                                           "ECDHE-ECDSA-CHACHA20-POLY1305"), str(s.cipher()))
    finally:
        f.close()


@test
def missing_and_wrong_passwords_get_401_with_the_challenge():
    f, sections = secure_folder()
    try:
        port = kv.free_port()
        kv.serving(f, port, settings=sections)
        url = f"https://localhost:{port}/?format=prometheus"
        for args in ([], ["-u", f"{ALICE}:wrong"], ["-u", f"nobody:{ALICE_PASSWORD}"],
                     ["-u", f"{ALICE}:{BOB_PASSWORD}"], ["-H", "Authorization: Bearer x"]):
            rc, head, body, err = curl(url, f, *args)
            kv.check(rc == 0 and head.startswith("HTTP/1.1 401 Unauthorized"), f"{args}: {head}")
            kv.check(CHALLENGE in head.split("\r\n"), f"{args}: {head}")
            kv.check(body == "HTTP/1.1 401 Unauthorized\r\n", f"{args}: {body!r}")
            kv.check("kelvane_" not in body, body)
        # Every path and format needs it, the settings form too.
        for target in ("/", "/anything?format=simple", "/?format=dashboard",
                       "/?format=history", "/?port=9000&canlaunch=1"):
            rc, head, _, _ = curl(f"https://localhost:{port}{target}", f)
            kv.check(head.startswith("HTTP/1.1 401"), f"{target}: {head}")
        kv.check(f.settings().get("Port") == str(port), "a refused settings action changed them")
        rc, head, body, _ = curl(url, f, "-u", f"{ALICE}:{ALICE_PASSWORD}")
        kv.check(head.startswith("HTTP/1.1 200 OK") and "kelvane_temperature_celsius" in body,
                 head)
        # Guessing on: refused for a while without a check, and nobody else is.
        heads = [curl(url, f, "-u", f"{ALICE}:guess{i}")[1] for i in range(5)]
        kv.check([h.split("\r\n")[0] for h in heads] == ["HTTP/1.1 401 Unauthorized"] * 4 +
                 ["HTTP/1.1 429 Too Many Requests"], heads)
        kv.check("Retry-After: 1" in heads[-1].split("\r\n"), heads[-1])
        for user, password in ((ALICE, ALICE_PASSWORD), (BOB, BOB_PASSWORD)):
            rc, head, _, _ = curl(url, f, "-u", f"{user}:{password}")
            kv.check(head.startswith("HTTP/1.1 200 OK"), f"{user}: {head}")
    finally:
        f.close()


@test
def client_certificates_signed_by_the_ca_and_no_others():
    f, sections = secure_folder(client_ca=True, users=False)
    try:
        port = kv.free_port()
        agent = kv.serving(f, port, settings=sections)
        url = f"https://localhost:{port}/?format=json"
        rc, head, body, err = curl(url, f, "--cert", os.path.join(f.path, "client.pem"),
                                   "--key", os.path.join(f.path, "client.key"))
        kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), f"{rc} {head} {err}")
        for args in 2 * ([], ["--cert", os.path.join(f.path, "stranger.pem"), "--key",
                              os.path.join(f.path, "stranger.key")]):
            rc, head, body, err = curl(url, f, *args)
            kv.check(rc != 0 and not head and "comment" not in body,
                     f"{args}: the handshake succeeded: {rc} {head} {body}")
        if not WINDOWS:
            # Said in the log with the client's address, once per cause.
            _, out = kv.stop(agent)
            said = [line for line in out.splitlines() if "client certificate refused" in line]
            kv.check(1 <= len(said) <= 2 and all("Refused 127.0.0.1" in line or
                                                 "Refused ::1" in line for line in said), out)
    finally:
        f.close()


@test
def plain_http_on_the_tls_port_gets_no_readings():
    f, sections = secure_folder(users=False)
    try:
        port = kv.free_port()
        kv.serving(f, port, settings=sections)
        data = raw_exchange(port, b"GET /?format=json HTTP/1.1\r\nHost: localhost\r\n\r\n")
        kv.check(b"HTTP/" not in data and b"comment" not in data, repr(data))
        # The agent goes on answering.
        rc, head, _, _ = curl(f"https://localhost:{port}/?format=json", f)
        kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), head)
    finally:
        f.close()


def start_fails(sections, expected):
    """The agent refuses to start with `sections`, and says `expected`."""
    f = kv.Folder()
    try:
        copy_test_certificates(f)
        port = kv.free_port()
        f.run("-setport", str(port))
        f.run("-tested")
        f.write("KelvaneHTTPAgent.ini", f.read("KelvaneHTTPAgent.ini") + sections)
        rc, out = f.run("-d", timeout=120)
        kv.check(rc == 3, f"{sections!r}: exit {rc}, expected 3 (not listening): {out}")
        if not WINDOWS:
            kv.check(expected in out and "not listening" in out, f"{sections!r}: {out}")
        kv.check(not kv.wait_port(port, seconds=1), f"{sections!r}: it listens")
    finally:
        f.close()


@test
def unusable_settings_stop_the_start_with_the_reason():
    cases = [
        ("[TLS]\r\nCertFile=absent.pem\r\nKeyFile=server.key\r\n", "cannot read"),
        ("[TLS]\r\nCertFile=server.pem\r\nKeyFile=other.key\r\n", "does not belong"),
        ("[TLS]\r\nCertFile=server.pem\r\n", "needs both CertFile and KeyFile"),
        ("[TLS]\r\nCertFile=server.pem\r\nKeyFile=server.key\r\nMinVersion=1.0\r\n",
         "is not 1.2 or 1.3"),
        ("[TLS]\r\nCertFile=server.pem\r\nKeyFile=server.key\r\nClientCAFile=nope.pem\r\n",
         "cannot read"),
        ("[Users]\r\nalice=\r\n", 'user "alice" has no password hash'),
        ("[Users]\r\nalice=secret\r\n", "a bcrypt hash has 60 characters"),
    ]
    if not TLS13:
        cases.append(("[TLS]\r\nCertFile=server.pem\r\nKeyFile=server.key\r\nMinVersion=1.3\r\n",
                      "TLS 1.2 at most"))
    for sections, expected in cases:
        start_fails(sections, expected)


def python_tls_version(f, port, maximum=None):
    """The protocol and suite Python's client gets, or the error's text."""
    context = ssl.create_default_context(cafile=os.path.join(f.path, "ca.pem"))
    if maximum is not None:
        context.maximum_version = maximum
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as s:
                return s.version(), s.cipher()[0]
    except (ssl.SSLError, OSError) as e:
        return "failed", str(e)


def s_client(f, port, *args):
    """openssl s_client's exit code and what it printed about the session."""
    result = subprocess.run(["openssl", "s_client", "-brief", "-connect", f"127.0.0.1:{port}",
                             "-servername", "localhost", "-CAfile", os.path.join(f.path, "ca.pem"),
                             "-verify_return_error", *args],
                            input=b"", capture_output=True, timeout=60)
    return result.returncode, (result.stdout + result.stderr).decode("utf-8", "replace")


@test
def tls_1_3_where_the_library_has_it():
    f, sections = secure_folder(users=False, client_ca=True)
    try:
        port = kv.free_port()
        kv.serving(f, port, settings=sections)
        url = f"https://localhost:{port}/?format=json"
        cert = ["--cert", os.path.join(f.path, "client.pem"), "--key",
                os.path.join(f.path, "client.key")]
        rc, head, body, err = curl(url, f, *cert, "-v")
        kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), f"{rc} {head} {err}")
        expected = "SSL connection using TLSv1.3 / TLS_AES_" if TLS13 else \
            "SSL connection using TLSv1.2 / ECDHE-ECDSA-"
        kv.check(expected in err, err)
        # Mutual TLS over TLS 1.2 as well.
        rc, head, _, err = curl(url, f, *cert, "--tls-max", "1.2")
        kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), f"{rc} {head} {err}")
        rc, head, _, err = curl(url, f, "--tlsv1.3")
        kv.check(rc != 0 and not head, f"no client certificate: {rc} {head}")
        if not TLS13:
            rc, head, _, err = curl(url, f, *cert, "--tlsv1.3")
            kv.check(rc != 0 and not head, f"TLS 1.3 from a library without it: {rc} {head}")
            return
        for suite in TLS13_SUITES:
            rc, out = s_client(f, port, "-tls1_3", "-ciphersuites", suite, "-cert",
                               os.path.join(f.path, "client.pem"), "-key",
                               os.path.join(f.path, "client.key"))
            kv.check(rc == 0 and "Protocol version: TLSv1.3" in out and
                     f"Ciphersuite: {suite}" in out, f"{suite}: {rc} {out}")
    finally:
        f.close()


@test
def min_version_1_3_serves_tls_1_3_only():
    if not TLS13:
        raise kv.Skip("this build's TLS library offers TLS 1.2 at most (the start is refused)")
    f, sections = secure_folder(users=False, extra_tls="MinVersion=1.3\r\n")
    try:
        port = kv.free_port()
        kv.serving(f, port, settings=sections)
        version, suite = python_tls_version(f, port)
        kv.check(version == "TLSv1.3" and suite in TLS13_SUITES, f"{version} {suite}")
        version, why = python_tls_version(f, port, maximum=ssl.TLSVersion.TLSv1_2)
        kv.check(version == "failed", f"a TLS 1.2 client got {version} {why}")
        rc, head, _, err = curl(f"https://localhost:{port}/?format=json", f, "--tls-max", "1.2")
        kv.check(rc != 0 and not head, f"curl --tls-max 1.2 answered: {rc} {head}")
        rc, head, _, err = curl(f"https://localhost:{port}/?format=json", f)
        kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), f"{rc} {head} {err}")
    finally:
        f.close()


@test
def an_expired_certificate_is_served_with_a_warning():
    f, sections = secure_folder(users=False, cert="expired")
    try:
        port = kv.free_port()
        process = kv.serving(f, port, settings=sections)
        rc, head, _, _ = curl(f"https://localhost:{port}/?format=json", f, "--insecure")
        kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), head)
        rc, head, _, err = curl(f"https://localhost:{port}/?format=json", f)
        kv.check(rc != 0 and "expired" in err, f"curl accepted an expired certificate: {err}")
        if not WINDOWS:
            _, out = kv.stop(process)
            kv.check("warning: [TLS] the certificate in" in out and "expired on 2020-01-02" in out,
                     out)
    finally:
        f.close()


@test
def users_without_tls_are_allowed_with_a_warning():
    f, sections = secure_folder(cert=None)
    try:
        port = kv.free_port()
        process = kv.serving(f, port, settings=sections)
        status, headers, _ = kv.http(port, "/?format=json")
        kv.check(status == "HTTP/1.1 401 Unauthorized" and CHALLENGE in headers, headers)
        status, _, body = kv.http(port, "/?format=json",
                                  headers=["Authorization: Basic YWxpY2U6d29uZGVyIGxhbmQ="])
        kv.check(status == "HTTP/1.1 200 OK" and "comment" in json.loads(body), status)
        if not WINDOWS:
            _, out = kv.stop(process)
            kv.check("passwords cross the network in the clear" in out, out)
    finally:
        f.close()


def raise_open_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4096 and (hard == resource.RLIM_INFINITY or hard >= 4096):
        resource.setrlimit(resource.RLIMIT_NOFILE, (4096, hard))


@test
def clients_that_never_finish_a_handshake_do_not_stop_the_others():
    raise_open_file_limit()
    f, sections = secure_folder(users=False)
    held = []
    try:
        port = kv.free_port()
        kv.serving(f, port, settings=sections)
        url = f"https://localhost:{port}/?format=json"
        # Half a ClientHello: a record that announces 512 bytes and brings 9.
        half = bytes([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03, 0, 0, 0])
        for i in range(1000):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            if i % 2:
                s.sendall(half)
            held.append(s)
        # Garbage instead of a ClientHello is closed at once.
        data = raw_exchange(port, os.urandom(3000))
        kv.check(b"HTTP/" not in data, repr(data[:100]))
        for _ in range(5):
            rc, head, body, err = curl(url, f)
            kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), f"{rc} {head} {err}")
            kv.check("comment" in json.loads(body), body)
    finally:
        for s in held:
            s.close()
        f.close()


@test
def clients_that_send_one_byte_per_record_do_not_stop_the_others():
    import threading
    f, sections = secure_folder(users=False)
    stop = threading.Event()
    sent = []

    def trickle():
        context = ssl.create_default_context(cafile=os.path.join(f.path, "ca.pem"))
        count = 0
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
                with context.wrap_socket(raw, server_hostname="localhost") as s:
                    s.sendall(b"GET /?format=json HTTP/1.1\r\nX: ")
                    while not stop.is_set() and count < 60000:  # short of the request limit
                        s.sendall(b"a")  # a record each
                        count += 1
        except OSError:
            pass
        sent.append(count)

    try:
        port = kv.free_port()
        kv.serving(f, port, settings=sections)
        url = f"https://localhost:{port}/?format=json"
        threads = [threading.Thread(target=trickle) for _ in range(4)]
        for t in threads:
            t.start()
        times = []
        for _ in range(5):
            started = time.monotonic()
            rc, head, body, err = curl(url, f)
            times.append(time.monotonic() - started)
            kv.check(rc == 0 and head.startswith("HTTP/1.1 200 OK"), f"{rc} {head} {err}")
        stop.set()
        for t in threads:
            t.join(timeout=60)
        print(f"answers in {', '.join(f'{t * 1000:.0f}' for t in times)} ms while four "
              f"clients sent {sum(sent)} one-byte records")
    finally:
        stop.set()
        f.close()


TESTSSL = shutil.which("testssl") or shutil.which("testssl.sh")


def make_audited_certificate(folder):
    """audited.pem and .key: a certificate as a public CA would issue it
    (90 days, with revocation addresses), so that the audit rates the
    agent's TLS rather than the test certificates' hundred years."""
    key, csr = os.path.join(folder, "audited.key"), os.path.join(folder, "audited.csr")
    ext = os.path.join(folder, "audited.ext")
    with open(ext, "w") as out:
        out.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                  "crlDistributionPoints=URI:http://127.0.0.1/ca.crl\n"
                  "authorityInfoAccess=OCSP;URI:http://127.0.0.1/ocsp\n")
    for command in (["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                     "-out", key],
                    ["req", "-new", "-key", key, "-subj", "/CN=localhost", "-out", csr],
                    ["x509", "-req", "-in", csr, "-CA", os.path.join(folder, "ca.pem"),
                     "-CAkey", os.path.join(folder, "ca.key"), "-CAcreateserial", "-days", "90",
                     "-extfile", ext, "-out", os.path.join(folder, "audited.pem")]):
        subprocess.run(["openssl", *command], check=True, capture_output=True)


@test
def testssl_finds_nothing_rated_medium_or_worse():
    if WINDOWS:
        raise kv.Skip("the audit runs against the Linux agent")
    if TESTSSL is None:
        raise kv.Skip("testssl.sh missing (scripts/install-deps.sh installs it)")
    f, sections = secure_folder(users=False, cert="audited")
    try:
        make_audited_certificate(f.path)
        port = kv.free_port()
        kv.serving(f, port, settings=sections)
        report = os.path.join(f.path, "testssl.json")
        result = subprocess.run(
            [TESTSSL, "--quiet", "--color", "0", "--warnings", "off", "--ip", "127.0.0.1",
             "--add-ca", os.path.join(f.path, "ca.pem"), "--severity", "LOW",
             "--jsonfile", report, f"https://localhost:{port}/"],
            capture_output=True, timeout=900, cwd=f.path)
        kv.check(os.path.exists(report), result.stdout.decode("utf-8", "replace")[-3000:])
        with open(report) as r:
            findings = json.load(r)
        bad = [x for x in findings if x.get("severity") in ("MEDIUM", "HIGH", "CRITICAL")]
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            if any(word in line for word in ("Overall Grade", "Final Score", "Grade cap")):
                print("  testssl " + " ".join(line.split()))
        for x in findings:
            if x.get("severity") not in ("OK", "INFO"):
                print(f"  testssl {x['severity']}: {x['id']}: {x['finding']}")
        kv.check(not bad, "testssl findings: " + json.dumps(bad, indent=1))
    finally:
        f.close()


if __name__ == "__main__":
    sys.exit(kv.main(TESTS))
