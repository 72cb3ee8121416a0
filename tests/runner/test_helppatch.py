#!/usr/bin/env python3
"""The help patch's layout check on small patches that each hold one fault
(and one that holds none): it must name the fault and nothing else."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "zvrun"))
import helppatch  # noqa: E402

HEAD = "#N canvas 0 50 400 300 12;\n"
CASES = [
    # (what, patch body, the problem expected, or None)
    ("a clean patch", "#X obj 10 10 loadbang;\n#X msg 10 40 1 \\, 2;\n#X text 80 10 pitch 1.5 or 1e+30;\n"
     "#X connect 0 0 1 0;\n", None),
    ("a cord across a comment", "#X obj 10 10 loadbang;\n#X text 5 40 in the way;\n#X obj 10 80 print;\n"
     "#X connect 0 0 2 0;\n", "crosses [in the way]"),
    ("a cord along a box below its source", "#X msg 10 10 1;\n#X msg 10 40 2;\n#X obj 10 80 print;\n"
     "#X connect 0 0 2 0;\n#X connect 1 0 2 0;\n", "crosses [2]"),
    ("a full stop Pd eats", "#X text 10 10 beyond 1. Leave room;\n", "shows '1.' as '1'"),
    ("an exponent Pd rewrites", "#X text 10 10 a pitch of 1e30;\n", "shows '1e30' as '1e+30'"),
    ("a semicolon in a comment", "#X text 10 10 one; two;\n", "holds a semicolon"),
    ("a box below the window", "#X obj 10 260 print;\n", "is not inside"),
    ("a long comment wrapped past the bottom", "#X text 10 200 " + "word " * 40 + ", f 20;\n", "is not inside"),
    ("two boxes on top of each other", "#X obj 10 10 print;\n#X obj 30 12 print;\n", "overlap"),
    ("a number box's label over a box", "#X obj 10 10 nbx 5 19 0 1 0 0 empty empty pitch 62 10 0 12 #fcfcfc "
     "#000000 #000000 0 256;\n#X obj 70 12 print;\n", "overlap"),
]


class Layout(unittest.TestCase):
    def test_each_fault_is_named(self):
        for what, body, expected in CASES:
            with self.subTest(what):
                found = helppatch.problems(HEAD + body)
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])

    def test_a_window_larger_than_the_screen(self):
        found = helppatch.problems("#N canvas 0 50 850 1440 12;\n#X obj 10 10 print;\n")
        self.assertEqual(found, ["canvas main is 850 x 1440, larger than 900 x 800"])

    def test_a_subpatch_is_a_canvas_of_its_own(self):
        patch = HEAD + "#N canvas 0 50 300 900 sub 0;\n#X obj 10 10 inlet;\n#X restore 10 10 pd sub;\n" \
            "#X obj 10 100 loadbang;\n#X connect 1 0 0 0;\n"
        found = helppatch.problems(patch)
        self.assertEqual(found, ["canvas sub is 300 x 900, larger than 900 x 800"])


if __name__ == "__main__":
    unittest.main()
