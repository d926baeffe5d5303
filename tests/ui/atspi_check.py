#!/usr/bin/python3
"""The window as a screen reader sees it over AT-SPI, on a virtual screen with its own session
bus: the status bar has the status-bar role and its panels carry their texts, and pressing the
side bar's "Delete" returns at once while the question box it opens is still to come.

    scripts/install-deps-hardening.sh a11y
    tests/ui/atspi_check.py BUILD_FOLDER        (e.g. build/, after scripts/build.sh)

Prints what it saw and exits non-zero when either check fails. The window tests hold the same
through Qt's accessibility interfaces in-process; this one goes through the real bus.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time


def main(build):
    if not os.environ.get("CORUPD_ATSPI_BUS"):
        # A private session bus, so the check never talks to the desktop it runs on.
        env = dict(os.environ, CORUPD_ATSPI_BUS="1")
        return subprocess.call(["dbus-run-session", "--", sys.executable, __file__, build], env=env)

    import pyatspi

    work = tempfile.mkdtemp(prefix="corupd-atspi-")
    procs = []
    try:
        tool = os.path.join(work, "tool")
        for sub in ("ZIPFiles", "Temp"):
            os.makedirs(os.path.join(tool, sub))
        shutil.copy(os.path.join(build, "app", "corUPD"), tool)
        subprocess.run([os.path.join(build, "tools", "corupd-demo-programs"), tool], check=True,
                       stdout=subprocess.DEVNULL)
        store, drive_c = os.path.join(work, "store"), os.path.join(work, "drive_c")
        subprocess.run([os.path.join(build, "tools", "corupd-mkstore"), "--store", store,
                        "--drive-c", drive_c], check=True, stdout=subprocess.DEVNULL)
        # One release in the cloud, so "Delete" has something to ask about.
        with sqlite3.connect(os.path.join(store, "CorvaneControl.db")) as db:
            db.execute("INSERT INTO vcSysProgRelease (Suite, ProgName, Description, Version, "
                       "Critical) VALUES ('CORVANE', 'CORPAY', 'Payroll', '5.02.3', 'N')")

        read_fd, write_fd = os.pipe()
        procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                       "1280x800x24"], pass_fds=[write_fd],
                                      stderr=subprocess.DEVNULL))
        os.close(write_fd)
        display = ":" + os.read(read_fd, 16).decode().strip()
        env = dict(os.environ, DISPLAY=display, CORVANE_DRIVE_C=drive_c,
                   XDG_CONFIG_HOME=os.path.join(work, "config"),
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("QT_QPA_PLATFORM", None)
        procs.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                                       "--launch-immediately"], env=env,
                                      stderr=subprocess.DEVNULL))
        time.sleep(2)
        procs.append(subprocess.Popen([os.path.join(tool, "corUPD")], env=env, cwd=tool,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        app = None
        for _ in range(60):
            app = next((a for a in pyatspi.Registry.getDesktop(0) if a and a.name == "corUPD"),
                       None)
            if app and app.childCount:
                break
            time.sleep(0.5)
        if not app:
            print("atspi: the tool never appeared on the accessibility bus")
            return 1
        time.sleep(2)

        def walk(node):
            yield node
            for child in node:
                if child is not None:
                    yield from walk(child)

        failures = 0
        bars = [n for n in walk(app) if n.name == "Status bar"]
        for bar in bars:
            panels = [c.name for c in bar]
            print("atspi: status bar: role %r, panels %r" % (bar.getRoleName(), panels))
        if not bars or bars[0].getRoleName() != "status bar" or not any(bars[0][i].name for i in
                                                                         range(bars[0].childCount)):
            print("atspi: FAILED: no status bar with the status-bar role and panel texts")
            failures += 1

        delete = next((n for n in walk(app) if n.name == "Delete"), None)
        if delete is None:
            print("atspi: FAILED: no Delete item")
            return 1
        action = delete.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        start = time.monotonic()
        try:
            action.doAction(names.index("Press"))
        except Exception as error:  # the bus gives up waiting for the reply after some 25 s
            print("atspi: the press did not return: %s" % error)
        took = time.monotonic() - start
        boxes = []
        for _ in range(20):
            time.sleep(0.25)
            boxes = [n.name for n in walk(app) if n.getRoleName() in ("alert", "dialog")]
            if boxes:
                break
        print("atspi: Delete: role %r, actions %r; the press returned after %.2f s; boxes then "
              "open: %r" % (delete.getRoleName(), names, took, boxes))
        if took > 1.0 or not boxes:
            print("atspi: FAILED: the press must return before the box opens, and the box open")
            failures += 1
        print("atspi: %d passed, %d failed" % (2 - failures, failures))
        return 1 if failures else 0
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(os.path.abspath(sys.argv[1])))
