#!/usr/bin/env python3
"""The rewrite of the figures in doc/performance.md by bench/run
--update-doc, without the benchmark: the figures land between the marker
lines, and every byte outside them is kept."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "run")


def load_run():
    loader = importlib.machinery.SourceFileLoader("bench_run", RUN)
    spec = importlib.util.spec_from_loader("bench_run", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


bench = load_run()

RESULTS = {
    "describe": "6d866c9-dirty",
    "machine": "AMD EPYC, 15 CPUs, virtual machine, Linux 7.3.0",
    "rounds": 11,
    "main": [("tmpfs (`/dev/shm`)", 2.384, 0.4104, 0.1721, 11.06, 4.81),
             ("work disk (ext4)", 1.905, 0.5556, 0.2917, 7.04, 3.77)],
    "second": [("tmpfs (`/dev/shm`)", 1.046, 0.2015, 0.1926, 255, 255),
               ("work disk (ext4)", 1.517, 0.3811, 0.2512, 0, 255)],
    "growth": [("255 files, 200 lines over 100 lines (at most 2.1)", 1.654,
                1.617)],
    "memory": [("one line of 32,744 characters", 1448, 1240)],
    "calls": (15.94, 6.38),
    "calls_second": (8.04, 6.01),
}

BEGIN = bench.BEGIN_MARKER
END = bench.END_MARKER


class RenderTest(unittest.TestCase):
    def test_tables_carry_the_figures_and_where_they_come_from(self):
        block = bench.render_figures(RESULTS, "2026-12-24")
        for want in [
                "`6d866c9-dirty`",
                "2026-12-24",
                "AMD EPYC, 15 CPUs, virtual machine, Linux 7.3.0",
                "medians of 11 rounds",
                "| tmpfs (`/dev/shm`) | 410 ms | 172 ms | 2.38 | 11.1 | 4.8 |",
                "| work disk (ext4) | 556 ms | 292 ms | 1.91 | 7.0 | 3.8 |",
                "| tmpfs (`/dev/shm`) | 202 ms | 193 ms | 1.05 | 255 of 255 |",
                "| work disk (ext4) | 381 ms | 251 ms | 1.52 | 0 of 255 |",
                "| 255 files, 200 lines over 100 lines (at most 2.1) | 1.65 |"
                " 1.62 |",
                "| one line of 32,744 characters | 1,448 KiB | 1,240 KiB |",
                "qfix 15.9, the floor 6.4; on the second run qfix 8.0, the "
                "floor 6.0.",
        ]:
            self.assertIn(want, block)
        self.assertTrue(block.endswith("\n"))
        self.assertNotIn(BEGIN, block)
        self.assertNotIn(END, block)


class ReplaceTest(unittest.TestCase):
    def test_only_the_lines_between_the_markers_change(self):
        # Odd bytes outside: no final newline, trailing spaces, a tab, a
        # marker quoted inside a line, text on the marker lines' neighbours.
        before = ("# Title\n\nsome  \ttext  \n`%s` quoted\n" % BEGIN +
                  BEGIN + "\nold table\n\nold line\n" + END +
                  "\nafter\n\nno newline at the end")
        got = bench.replace_marked(before, "new\n")
        self.assertEqual(
            got, "# Title\n\nsome  \ttext  \n`%s` quoted\n" % BEGIN + BEGIN +
            "\nnew\n" + END + "\nafter\n\nno newline at the end")
        # Again: the same text, nothing grows or moves.
        self.assertEqual(bench.replace_marked(got, "new\n"), got)

    def test_an_empty_block_and_crlf_line_ends(self):
        before = "a\r\n" + BEGIN + "\r\nx\r\n" + END + "\r\nb\r\n"
        self.assertEqual(bench.replace_marked(before, "one\ntwo\n"),
                         "a\r\n" + BEGIN + "\r\none\r\ntwo\r\n" + END +
                         "\r\nb\r\n")
        self.assertEqual(bench.replace_marked(before, ""),
                         "a\r\n" + BEGIN + "\r\n" + END + "\r\nb\r\n")

    def test_markers_missing_doubled_or_reversed_are_refused(self):
        for text in [
                "no markers\n",
                BEGIN + "\n",
                END + "\n",
                BEGIN + "\n" + END + "\n" + BEGIN + "\n" + END + "\n",
                END + "\n" + BEGIN + "\n",
        ]:
            with self.assertRaises(ValueError, msg=repr(text)):
                bench.replace_marked(text, "new\n")


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "performance.md")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()

    def test_the_file_is_rewritten_in_place_of_the_old(self):
        self.write(b"head\n" + BEGIN.encode() + b"\nold\n" + END.encode() +
                   b"\ntail \xe2\x80\x94 UTF-8\n")
        os.chmod(self.path, 0o640)
        bench.update_doc(self.path,
                            bench.render_figures(RESULTS, "2026-12-24"))
        data = self.read()
        self.assertTrue(data.startswith(b"head\n" + BEGIN.encode() + b"\n"))
        self.assertTrue(data.endswith(b"\n" + END.encode() +
                                      b"\ntail \xe2\x80\x94 UTF-8\n"))
        self.assertIn(b"| work disk (ext4) | 556 ms | 292 ms | 1.91 | 7.0 | 3.8 |",
                      data)
        self.assertNotIn(b"old", data)
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o640)
        self.assertEqual(os.listdir(self.dir.name), ["performance.md"])

    def test_a_document_without_markers_stops_the_command_before_it_runs(self):
        self.write(b"no markers here\n")
        # Nothing is built or timed: the markers are looked for first.
        r = subprocess.run([sys.executable, RUN, "--no-build",
                            "--qfix", "/nonexistent", "--update-doc",
                            self.path], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("expected one line", r.stderr)
        self.assertEqual(self.read(), b"no markers here\n")

    def test_a_partial_run_cannot_update_the_document(self):
        self.write(BEGIN.encode() + b"\n" + END.encode() + b"\n")
        for flag in ["--smoke", "--main-only", "--tmpfs-only"]:
            r = subprocess.run([sys.executable, RUN, "--no-build", flag,
                                "--update-doc", self.path],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 2, flag + ": " + r.stderr)
            self.assertIn("needs the whole benchmark", r.stderr)
        self.assertEqual(self.read(),
                         BEGIN.encode() + b"\n" + END.encode() + b"\n")

    def test_the_tree_figures_have_their_markers(self):
        path = os.path.join(os.path.dirname(HERE), "doc", "performance.md")
        with open(path, newline="") as f:
            bench.replace_marked(f.read(), "")


if __name__ == "__main__":
    unittest.main()
