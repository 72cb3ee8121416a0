#!/usr/bin/env python3
"""The host cache when several writers meet: hosts brought up at once, and
two test runs that share one cache. Each process here takes the source
tarballs into an empty cache folder at the same moment, as the hosts that
build from them do; every one must succeed and leave whole files."""
import filecmp
import multiprocessing
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "zvrun"))
import tables  # noqa: E402

WRITERS = 8


def take_sources(cache, start):
    os.environ["ZV_HOSTS_DIR"] = cache
    start.wait()
    try:
        return tables.sources_dir(), None
    except Exception as e:  # the failure is the finding: report it, do not die
        return None, f"{type(e).__name__}: {e}"


class SharedCache(unittest.TestCase):
    def test_sources_taken_at_once_from_an_empty_cache(self):
        os.environ.pop("ZV_SOURCES", None)
        with tempfile.TemporaryDirectory() as cache:
            os.environ["ZV_HOSTS_DIR"] = cache
            found = tables.sources_dir()
            kept = os.path.join(cache, "sources")
            if found == kept or not os.path.isdir(found):
                self.skipTest("no source tarballs beside the checkout")
            for name in os.listdir(kept):
                os.unlink(os.path.join(kept, name))
            ctx = multiprocessing.get_context("spawn")
            with ctx.Manager() as m:
                start = m.Barrier(WRITERS)
                with ctx.Pool(WRITERS) as pool:
                    results = pool.starmap(take_sources, [(cache, start)] * WRITERS)
            self.assertEqual([err for _, err in results if err], [])
            tarballs = sorted(n for n in os.listdir(found) if n.endswith(".tar.xz"))
            self.assertTrue(tarballs)
            self.assertEqual(sorted(os.listdir(kept)), tarballs, "only whole tarballs, no temporary files")
            for n in tarballs:
                self.assertTrue(filecmp.cmp(os.path.join(found, n), os.path.join(kept, n), shallow=False), n)


if __name__ == "__main__":
    unittest.main()
