#!/usr/bin/env python3
"""The sample hosts under Wine, against what epsfilter.exe gives for the same documents.

  check_samples.py BUILD_DIR rows      pxinfo --bmp holds the pixels of epsfilter extract
  check_samples.py BUILD_DIR capture   pxview --capture under a virtual X server (Xvfb, 24 bits)
                                       holds the pixels of epsfilter extract (an embedded image,
                                       a TIFF preview) and epsfilter render (a placeholder)
  check_samples.py BUILD_DIR print     pxview --print and pxinfo --print send the pass-through
                                       bytes of epsfilter print, placed the same, through Wine's
                                       PostScript driver

The documents are our own samples (scripts/make-samples). Exits 0 when every case held.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmp import first_difference, read_bmp  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PRINTER = "PX8EPS Kit PostScript"

# Document, and the epsfilter command whose picture a host must reproduce.
PICTURES = [
    ("gray8.eps", "extract"),         # embedded 8-bit image with its gray palette
    ("gray1.eps", "extract"),         # embedded 1-bit image
    ("tiff-preview.eps", "extract"),  # the companion's 24-bit rows
    ("bbox-only.eps", "render"),      # the placeholder PXDLrender draws
]


def wine_environment(build, display=None):
    env = dict(os.environ, WINEPREFIX=os.path.join(build, "wineprefix"), WINEARCH="win32",
               WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if display is not None:
        env["DISPLAY"] = display
    return env


def run(build, program, *arguments, display=None):
    """Runs bin/PROGRAM under Wine; returns (exit status, what it wrote to stderr)."""
    command = ["wine", os.path.join(build, "bin", program)] + list(arguments)
    done = subprocess.run(command, env=wine_environment(build, display), capture_output=True,
                          timeout=120)
    return done.returncode, done.stderr.decode(errors="replace").strip()


def make_samples(work):
    folder = os.path.join(work, "documents")
    subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "make-samples"), folder],
                   check=True, capture_output=True)
    return folder


def reference_picture(build, document, command, work):
    out = os.path.join(work, os.path.basename(document) + "." + command + ".bmp")
    status, error = run(build, "epsfilter.exe", command, document, out)
    if status != 0:
        raise RuntimeError(f"epsfilter {command} {document}: status {status}: {error}")
    return read_bmp(out)


def check_rows(build, work, documents):
    failures = []
    for name, command in PICTURES:
        if command != "extract":
            continue
        document = os.path.join(documents, name)
        out = os.path.join(work, name + ".pxinfo.bmp")
        status, error = run(build, "pxinfo.exe", document, "--bmp", out)
        if status != 0:
            failures.append(f"pxinfo --bmp {name}: status {status}: {error}")
            continue
        difference = first_difference(read_bmp(out), reference_picture(build, document, command, work))
        if difference:
            failures.append(f"pxinfo --bmp {name} and epsfilter extract: {difference}")
    return failures


def start_x_server():
    """A virtual X server at 24 bits on a display number it picks; (process, display)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def run_windowed(build, out, document, display):
    """pxview --capture under DISPLAY. A desktop process that an earlier program of the same
    wineserver started without a display (the session's warm-up, a test that draws off screen)
    gives every window "no driver" (status 2) until it has ended, a few seconds after its last
    program (ctest runs this check alone): status 2 is tried again for up to a minute."""
    deadline = time.monotonic() + 60
    while True:
        status, error = run(build, "pxview.exe", "--capture", out, document, display=display)
        if status != 2 or time.monotonic() > deadline:
            return status, error
        time.sleep(2)


def check_capture(build, work, documents):
    if shutil.which("Xvfb") is None:
        return ["Xvfb is missing: run scripts/setup.sh"]
    failures = []
    server, display = start_x_server()
    try:
        for name, command in PICTURES:
            document = os.path.join(documents, name)
            out = os.path.join(work, name + ".capture.bmp")
            status, error = run_windowed(build, out, document, display)
            if status != 0:
                failures.append(f"pxview --capture {name}: status {status}: {error}")
                continue
            reference = reference_picture(build, document, command, work)
            difference = first_difference(read_bmp(out), reference)
            if difference:
                failures.append(f"pxview --capture {name} and epsfilter {command}: {difference}")
    finally:
        server.terminate()
        server.wait(timeout=30)
    return failures


def pass_through(path):
    """The bytes the filter sent: from its prologue's first line to its trailer."""
    with open(path, "rb") as f:
        data = f.read()
    start, end = data.find(b"/sv save def\r"), data.rfind(b"\nsv restore\r")
    if start < 0 or end < start:
        raise RuntimeError(f"{path}: no pass-through section")
    return data[start:end + len(b"\nsv restore\r")]


def check_print(build, work, documents):
    printer_dir = os.path.join(build, "wine-printer")
    setup = os.path.join(printer_dir, "wine-printer-setup.exe")
    if not os.path.exists(setup):
        return ["no wine-printer-setup.exe: run scripts/wine-session start " + build]
    port = os.path.join(printer_dir, "kit.ps")
    subprocess.run(["wine", setup, PRINTER, "Z:" + port.replace("/", "\\")], check=True,
                   env=wine_environment(build), capture_output=True)
    failures = []
    for name in ("gray8.eps", "tiff-preview.eps", "bbox-only.eps"):
        document = os.path.join(documents, name)
        reference = os.path.join(work, name + ".epsfilter.ps")
        status, error = run(build, "epsfilter.exe", "print", document, reference, "--printer", PRINTER)
        if status != 0:
            failures.append(f"epsfilter print {name}: status {status}: {error}")
            continue
        for host, arguments in (("pxview.exe", ["--print", PRINTER, document]),
                                ("pxinfo.exe", [document, "--print", PRINTER])):
            if os.path.exists(port):
                os.remove(port)  # the spooler writes over a file without shortening it
            status, error = run(build, host, *arguments)
            if status != 0:
                failures.append(f"{host} print {name}: status {status}: {error}")
            elif pass_through(port) != pass_through(reference):
                failures.append(f"{host} print {name}: other pass-through bytes than epsfilter print")
    return failures


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("rows", "capture", "print"):
        print(__doc__, file=sys.stderr)
        return 2
    build, what = os.path.abspath(sys.argv[1]), sys.argv[2]
    work = os.path.join(build, "kit-check", what)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    documents = make_samples(work)
    check = {"rows": check_rows, "capture": check_capture, "print": check_print}[what]
    failures = check(build, work, documents)
    for failure in failures:
        print("FAILED:", failure)
    print(f"check_samples {what}: {'passed' if not failures else 'FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
