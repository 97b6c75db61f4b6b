"""scripts/check-layers over small trees made for each case: a tree that keeps
to the layers passes, a circle planted inside one folder of the page or of the
back end, or between a page folder and its public module, fails it and is told
in words."""
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# A tree that keeps to the layers: within a folder the modules import and
# include one way only.
CLEAN = {
    "app/log/log.hpp": "#pragma once\n",
    "app/log/log.cpp": '#include "app/log/log.hpp"\n#include "app/log/sink.hpp"\n#include "app/core/text.hpp"\n',
    "app/log/sink.hpp": '#pragma once\n#include "app/core/text.hpp"\n',
    "app/log/sink.cpp": '#include "app/log/sink.hpp"\n',
    "app/log/log_files.cpp": '#include "app/log/log.hpp"\n',
    "app/core/text.hpp": "#pragma once\n",
    "app/main.cpp": '#include "app/log/log.hpp"\n',
    "web/app.js": 'import { draw } from "./chart/chart.js";\n',
    "web/chart/chart.js": 'import { SCALE } from "./scale.js";\nimport { tr } from "../core/i18n.js";\nexport const draw = () => import("./lazy.js");\n',
    "web/chart/scale.js": "export const SCALE = 1;\n",
    "web/chart/lazy.js": 'import { SCALE } from "./scale.js";\n',
    "web/core/i18n.js": "export const tr = (s) => s;\n",
    # a public module at the top passing on its folder's modules
    "web/indicators.js": 'export { sma } from "./indicators/averages.js";\n',
    "web/indicators/averages.js": "export const sma = 1;\n",
}


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for name, text in tree.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        done = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_that_keeps_to_the_layers_passes(self):
        code, out = run(CLEAN)
        self.assertEqual((code, out), (0, ""))

    def test_a_circle_inside_a_folder_fails_and_is_told(self):
        cases = [
            (
                "two page modules importing each other",
                {"web/chart/scale.js": 'import { draw } from "./chart.js";\nexport const SCALE = 1;\n'},
                # chart.js reaches scale.js through lazy.js too: that is told as well.
                ["an import circle inside web/chart/: web/chart/chart.js imports web/chart/scale.js "
                 "(web/chart/chart.js:1), which imports web/chart/chart.js (web/chart/scale.js:1)",
                 "an import circle inside web/chart/: web/chart/lazy.js imports web/chart/scale.js "
                 "(web/chart/lazy.js:1), which imports web/chart/chart.js (web/chart/scale.js:1), "
                 "which imports web/chart/lazy.js (web/chart/chart.js:3)"],
            ),
            (
                "a page circle of three, one step a literal import()",
                {"web/chart/scale.js": 'import "./lazy.js";\nexport const SCALE = 1;\n'},
                ["an import circle inside web/chart/: web/chart/lazy.js imports web/chart/scale.js "
                 "(web/chart/lazy.js:1), which imports web/chart/lazy.js (web/chart/scale.js:1)"],
            ),
            (
                "a folder's module importing the public module that passes the folder on",
                {"web/indicators/window.js": 'import { sma } from "../indicators.js";\n'},
                ["web/indicators/window.js:1: indicators imports indicators.js, closing a circle of indicators, indicators.js",
                 "web/indicators.js:1: indicators.js imports indicators, closing a circle of indicators, indicators.js"],
            ),
            (
                "a header including the other module's header",
                {"app/log/sink.hpp": '#pragma once\n#include "app/log/log.hpp"\n'},
                ["an include circle inside app/log/ (a header and its source are one module): "
                 "app/log/log includes app/log/sink (app/log/log.cpp:2), "
                 "which includes app/log/log (app/log/sink.hpp:2)"],
            ),
            (
                "two sources including each other's headers",
                {"app/log/sink.cpp": '#include "app/log/sink.hpp"\n\n#include "app/log/log.hpp"\n'},
                ["an include circle inside app/log/ (a header and its source are one module): "
                 "app/log/log includes app/log/sink (app/log/log.cpp:2), "
                 "which includes app/log/log (app/log/sink.cpp:3)"],
            ),
        ]
        for name, planted, told in cases:
            with self.subTest(name):
                code, out = run({**CLEAN, **planted})
                self.assertEqual(code, 1)
                lines = out.splitlines()
                self.assertEqual(lines[:-1], told)
                self.assertIn("circle", lines[-1])

    def test_every_module_of_a_tangle_is_on_a_told_circle(self):
        # chart -> scale -> chart and lazy -> scale -> lazy: one tangle, two circles.
        planted = {"web/chart/scale.js": 'import "./chart.js";\nimport "./lazy.js";\nexport const SCALE = 1;\n'}
        code, out = run({**CLEAN, **planted})
        self.assertEqual(code, 1)
        circles = [line for line in out.splitlines() if line.startswith("an import circle")]
        self.assertEqual(len(circles), 2, out)
        for module in ("chart.js", "scale.js", "lazy.js"):
            self.assertTrue(any(f"web/chart/{module}" in line for line in circles), out)


if __name__ == "__main__":
    unittest.main()
