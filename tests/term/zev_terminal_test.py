#!/usr/bin/env python3
"""zev on a pseudo-terminal, as a user at a terminal sees it.

  zev_terminal_test.py ZEV

- a, x, t and sfx on a terminal draw the progress line ("\\r" redraws, the
  last one 100% and ended by a line feed); through pipes they write exactly
  what they wrote before (nothing on standard error, the same standard
  output);
- -p- asks without echo: the typed password never shows, "a" asks twice and
  stops when the answers differ, and what it packed opens with the same
  password given another way;
- Ctrl+C at the prompt ends zev with the terminal's echo back on.

Exits 0 when every check passes, 1 otherwise, 77 (skipped) where no
pseudo-terminal can be opened.
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

ZEV = os.path.abspath(sys.argv[1])
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print("FAIL: %s\n%s" % (what, detail))


class Terminal:
    """A program on the slave side of a fresh pty, 100 columns wide."""

    def __init__(self, argv, cwd, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env if env is not None else os.environ)
        import fcntl, struct, termios
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        self.seen = b""

    def read_until(self, text, timeout=30):
        """Everything until `text` appears (or the program ends)."""
        end = time.time() + timeout
        while text.encode() not in self.seen and time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                self.seen += chunk
        return text.encode() in self.seen

    def type(self, text):
        os.write(self.fd, text.encode())

    def finish(self, timeout=120):
        """Reads to the end; the exit code (or -signal)."""
        self.read_until("\0never\0", timeout)
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        if os.WIFSIGNALED(status):
            return -os.WTERMSIG(status)
        return os.WEXITSTATUS(status)


def on_terminal(args, cwd, answers=(), env=None):
    t = Terminal([ZEV] + args, cwd, env)
    for prompt, answer in answers:
        check(t.read_until(prompt), "prompt %r for %s" % (prompt, args), t.seen)
        t.type(answer)
    code = t.finish()
    return code, t.seen.decode("latin-1")


def through_pipes(args, cwd, env=None):
    r = subprocess.run([ZEV] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=300)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def last_drawing(screen):
    """The progress line as it was left: after the last "\\r" of the line that holds it."""
    line = [l for l in screen.replace("\r\n", "\n").split("\n") if "\r" in l and "%" in l]
    return line[-1].rsplit("\r", 1)[-1].strip() if line else ""


def main():
    try:
        os.close(os.openpty()[0])
    except OSError:
        print("no pseudo-terminal here")
        return 77
    work = tempfile.mkdtemp(prefix="zev-pty-")
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    # Enough data that packing takes a second or more, so the line is drawn
    # more than once; random bytes, so it does not shrink to nothing.
    with open(os.path.join(tree, "random.bin"), "wb") as f:
        f.write(os.urandom(6 << 20))
    with open(os.path.join(tree, "readme.txt"), "w") as f:
        f.write("hello\n")

    # ---- the progress line ----
    code, screen = on_terminal(["a", "-m1", "big.zev", "tree"], work)
    check(code == 0, "a on a terminal", screen)
    drawings = screen.replace("\r\n", "\n").split("\n")[0].count("\r")
    check(drawings >= 3, "the line is redrawn in place (%d drawings)" % drawings, screen[:400])
    last = last_drawing(screen)
    check(last.startswith("100% [") and "/s" in last and "0:00 left" in last,
          "the last drawing shows the end, the speed and no time left: %r" % last)
    check("\n2 files, 1 folder, " in screen.replace("\r\n", "\n"),
          "the summary follows on a line of its own", screen[-300:])
    # The arrow of the summary is U+2192 where the locale takes UTF-8 and
    # "->" elsewhere; random bytes end a little larger than they were.
    for locale, arrow in (("C", "->"), ("C.UTF-8", "\u2192".encode("utf-8").decode("latin-1"))):
        piped_env = dict(os.environ, LC_ALL=locale)
        code, out, err = through_pipes(["a", "-m1", "-y", "piped.zev", "tree"], work, piped_env)
        check(code == 0 and err == "", "a through pipes writes nothing on stderr", err[:300])
        written = os.path.getsize(os.path.join(work, "piped.zev"))
        check(out == "2 files, 1 folder, 6,291,462 %s %s bytes (%.1f %%)\n"
              % (arrow, "{:,}".format(written), written * 100.0 / ((6 << 20) + 6)),
              "a's output with LC_ALL=%s" % locale, out)

    for args in (["t", "big.zev"], ["x", "-o", "out", "big.zev"]):
        code, screen = on_terminal(args, work)
        check(code == 0, "%s on a terminal" % args[0], screen[-400:])
        last = last_drawing(screen)
        size = os.path.getsize(os.path.join(work, "big.zev")) / 1048576.0
        check(last.startswith("100% [#") and ("] %.1f MB / %.1f MB" % (size, size)) in last,
              "%s ends with the whole archive read: %r" % (args[0], last))
        piped = list(args)
        if args[0] == "x":
            piped[2] = "out2"
        code, out, err = through_pipes(piped, work)
        check(code == 0 and "%" not in err and "\r" not in err,
              "%s through pipes draws nothing" % args[0], err[:300])

    code, screen = on_terminal(["t", "--no-progress", "big.zev"], work)
    check(code == 0 and "%" not in screen, "--no-progress on a terminal", screen[-300:])

    # ---- -p- ----
    secret = "Typed Secret 42"
    code, screen = on_terminal(["a", "-hp-", "locked.zev", "tree/readme.txt"], work,
                               [("Password: ", secret + "\n"),
                                ("Repeat the password: ", secret + "\n")])
    check(code == 0, "a -hp- with the same password twice", screen)
    check(secret not in screen, "the typed password is not echoed", screen)
    env = dict(os.environ, ZEV_PTY_PASSWORD=secret)
    code, out, err = through_pipes(["l", "--password-env=ZEV_PTY_PASSWORD", "locked.zev"], work, env)
    check(code == 0 and "readme.txt" in out, "what -hp- locked opens with the password", out + err)

    code, screen = on_terminal(["t", "-p-", "locked.zev"], work, [("Password: ", secret + "\n")])
    check(code == 0 and "Repeat" not in screen, "t -p- asks once", screen)
    check(secret not in screen, "t -p- does not echo", screen)

    code, screen = on_terminal(["a", "-p-", "typo.zev", "tree/readme.txt"], work,
                               [("Password: ", "one\n"), ("Repeat the password: ", "two\n")])
    check(code == 2 and "the passwords typed differ" in screen, "answers that differ", screen)
    check(not os.path.exists(os.path.join(work, "typo.zev")), "nothing written after a mismatch")

    # Ctrl+C at the prompt: zev ends by the signal, and the shell after it
    # (which waits the signal out with a trap) finds the echo on again.
    t = Terminal(["/bin/sh", "-c", 'trap true INT; "$0" t -p- locked.zev; echo "status $?"; stty -a',
                  ZEV], work)
    check(t.read_until("Password: "), "prompt before Ctrl+C", t.seen)
    t.type("\x03")
    t.finish()
    seen = t.seen.decode("latin-1")
    check("status 130" in seen, "Ctrl+C ends zev as the signal does", seen)
    check(" echo " in seen.replace("\r\n", " ").replace("\n", " ") and "-echo " not in seen,
          "the echo is back on after Ctrl+C", seen)

    subprocess.run(["rm", "-rf", work])
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
