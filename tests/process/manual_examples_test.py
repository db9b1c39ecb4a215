#!/usr/bin/env python3
"""The manual's examples, run: every fenced block of README.md and docs/*.md
whose info string says "checked" after its language, and every relative
link of those pages.

  ini      written as the agent's settings file (its [Settings] port then set
           with -setport, the monitor marked tested); the agent must start,
           say nothing of a line it ignored, and answer ?format=json as the
           block's words say: status=N (200 unless told), with
           user=NAME password=WORD; files it names are test certificates.
           "monitor": the block is our monitor's kelvaneparams.cfg instead.
  yaml     a Prometheus configuration: promtool check config accepts it,
           with the files it names made in a scratch folder.
  sh       bash -n parses it, and each switch given to our executables and
           scripts is one they know.
  links    a relative link names a file that exists, and a heading there.

Usage: manual_examples_test.py linux AGENT MONITOR   (or windows, under wine)
"""
import glob
import os
import re
import shlex
import shutil
import ssl
import subprocess
import sys
import tempfile
import urllib.request
import base64

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_support as kv  # noqa: E402 - the command line and shared helpers

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PAGES = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
# What the agent says of a setting it could not use (the event log's copy on
# standard output of a desktop run).
IGNORED = ("ignored", "not used", "not understood", "is not between", "is not an IP")


def blocks():
    """(page, line, language, options, text) of every checked block."""
    found = []
    for page in PAGES:
        lines = open(page, encoding="utf-8").read().split("\n")
        i = 0
        while i < len(lines):
            m = re.match(r"^(\s*)```(\w+)\s+checked\b(.*)$", lines[i])
            if not m:
                i += 1
                continue
            indent, start, body = len(m.group(1)), i + 1, []
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i][indent:])
                i += 1
            found.append((os.path.relpath(page, ROOT), start, m.group(2), m.group(3).strip(),
                          "\n".join(body) + "\n"))
            i += 1
    return found


def options_of(text):
    words = shlex.split(text)
    return {w.split("=", 1)[0]: (w.split("=", 1) + [""])[1] for w in words}


def ask(port, secure, opts, folder):
    """The status of GET /?format=json, over HTTPS with the test client's
    certificate when the agent speaks it."""
    scheme = "https" if secure else "http"
    request = urllib.request.Request(f"{scheme}://127.0.0.1:{port}/?format=json")
    if "user" in opts:
        token = base64.b64encode(f"{opts['user']}:{opts['password']}".encode()).decode()
        request.add_header("Authorization", "Basic " + token)
    context = None
    if secure:
        context = ssl.create_default_context(cafile=os.path.join(folder.path, "ca.pem"))
        context.check_hostname = False
        context.load_cert_chain(os.path.join(folder.path, "client.pem"),
                                os.path.join(folder.path, "client.key"))
    try:
        with urllib.request.urlopen(request, timeout=30, context=context) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


def test_files_for(text, folder):
    """The certificates and keys an example names, made from the test ones."""
    section = ""
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]")
        key, _, value = line.partition("=")
        if line.startswith(";") or not value:
            continue
        mqtt = section == "MQTT"
        source = {"CertFile": "client.pem" if mqtt else "server.pem",
                  "KeyFile": "client.key" if mqtt else "server.key",
                  "ClientCAFile": "ca.pem", "CAFile": "ca.pem"}.get(key.strip())
        if source and not os.path.exists(os.path.join(folder.path, value.strip())):
            shutil.copy(os.path.join(kv.DATA, source), os.path.join(folder.path, value.strip()))


def check_ini(where, opts, text):
    if "Bind=::" in text and not ipv6_here():
        print(f"  {where}: no IPv6 on this machine, not started")
        return
    folder = kv.Folder()
    try:
        kv.copy_test_certificates(folder)
        if "monitor" in opts:
            folder.write("kelvaneparams.cfg", folder.read("kelvaneparams.cfg") + text)
        else:
            folder.write("KelvaneHTTPAgent.ini", text.replace("\n", "\r\n"))
            test_files_for(text, folder)
        port = kv.free_port()
        kv.check(folder.run("-setport", str(port))[0] == 0, f"{where}: -setport")
        kv.check(folder.run("-tested")[0] == 0, f"{where}: -tested")
        agent = folder.start("-d")
        kv.check(kv.wait_port(port), f"{where}: the agent never listened")
        secure = re.search(r"^\s*CertFile=", text, re.M) is not None and "[TLS]" in text
        status = ask(port, secure, opts, folder)
        kv.check(status == int(opts.get("status", "200")), f"{where}: answered {status}")
        if not kv.WINDOWS:
            out = kv.stop(agent)[1]
            said = [line for line in out.splitlines() if any(w in line for w in IGNORED)]
            kv.check(not said, f"{where}: the agent said {said}")
    finally:
        folder.close()


def ipv6_here():
    import socket
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def check_yaml(where, text):
    scratch = tempfile.mkdtemp(prefix="kvdocs-")
    try:
        for path in sorted(set(re.findall(r"(/(?:etc|usr)/[\w./-]+)", text))):
            local = os.path.join(scratch, path.lstrip("/"))
            os.makedirs(os.path.dirname(local), exist_ok=True)
            if path.endswith(".rules.yml"):
                shutil.copy(os.path.join(ROOT, "packaging", "prometheus", "kelvane.rules.yml"), local)
            else:
                open(local, "w").write("secret\n")
            text = text.replace(path, local)
        config = os.path.join(scratch, "prometheus.yml")
        open(config, "w").write(text)
        result = subprocess.run(["promtool", "check", "config", config], capture_output=True,
                                text=True)
        kv.check(result.returncode == 0, f"{where}: {result.stdout}{result.stderr}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def known_switches():
    """The agent's switches (its command line parser's keys), lower case."""
    source = "".join(open(p).read() for p in glob.glob(os.path.join(ROOT, "host", "*.cpp")))
    keys = re.findall(r'Has(?:Key|Value)\(L"(\w+)"\)', source)
    keys += re.findall(r'L"((?:Un)?RegServer(?:PerUser)?|Service)"', source)
    return {k.lower() for k in keys}


def check_sh(where, text, switches):
    result = subprocess.run(["bash", "-n"], input=text, capture_output=True, text=True)
    kv.check(result.returncode == 0, f"{where}: {result.stderr}")
    for line in text.replace("\\\n", " ").splitlines():
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        words = list(lexer)
        for i, word in enumerate(words):
            given = []
            for later in words[i + 1:]:
                if set(later) <= set("&|;()<>"):
                    break  # the command ends
                if later.startswith("-"):
                    given.append(later)
            if os.path.basename(word) in ("KelvaneHTTPAgent", "KelvaneHTTPAgent.exe"):
                for switch in given:
                    kv.check(switch.lstrip("-").lower() in switches, f"{where}: {switch}?")
            elif word.startswith("scripts/") and word.endswith(".sh"):
                script = open(os.path.join(ROOT, word)).read()
                for switch in given:
                    kv.check(switch in script, f"{where}: {word} knows no {switch}")


def heading_slugs(page):
    slugs = set()
    in_fence = False
    for line in open(page, encoding="utf-8"):
        if line.lstrip().startswith("```"):
            in_fence = not in_fence
        m = re.match(r"^#+\s+(.*)", line)
        if m and not in_fence:
            slugs.add(re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-"))
    return slugs


def links():
    """(where, problem) for every relative link that points nowhere."""
    checked, broken = 0, []
    for page in PAGES:
        text = re.sub(r"```.*?```", "", open(page, encoding="utf-8").read(), flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            checked += 1
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(file):
                broken.append(f"{os.path.relpath(page, ROOT)}: {target} (no such file)")
            elif anchor and anchor not in heading_slugs(file):
                broken.append(f"{os.path.relpath(page, ROOT)}: {target} (no such heading)")
    return checked, broken


def manual_examples_do_what_the_text_says():
    switches = known_switches()
    examples = blocks()
    counts = {}
    for page, line, language, extra, text in examples:
        where = f"{page}:{line}"
        opts = options_of(extra)
        if language == "ini":
            check_ini(where, opts, text)
        elif language == "yaml":
            check_yaml(where, text)
        elif language == "sh":
            check_sh(where, text, switches)
        else:
            raise AssertionError(f"{where}: no check for {language}")
        counts[language] = counts.get(language, 0) + 1
    checked, broken = links()
    print(f"  examples checked: {counts}; relative links checked: {checked}")
    kv.check(not broken, "links that point nowhere:\n" + "\n".join(broken))
    kv.check(counts.get("ini", 0) >= 5 and counts.get("yaml", 0) >= 2, f"too few: {counts}")


if __name__ == "__main__":
    sys.exit(kv.main([manual_examples_do_what_the_text_says]))
