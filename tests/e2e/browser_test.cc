// The piano roll as a browser draws it. Headless chromium renders each
// picture to a PNG of the picture's size, and lays it out in a page whose
// script writes the box of every label into the document: a font must have
// drawn each label, and no two may overlap. Skips when chromium is not
// installed (CI installs Debian's chromium).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "test_support.h"

namespace mml2yex {
namespace {

using test::ReadFile;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

// The page around a picture: the picture inline, then a script that writes
// "box LEFT TOP RIGHT BOTTOM" for each of its texts into the document.
std::string Page(const std::string& svg) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{margin:0}</style>"
         "</head><body>\n" +
         svg.substr(svg.find("<svg")) +
         "<pre id=\"boxes\"></pre>\n"
         "<script>\n"
         "const lines = [];\n"
         "for (const t of document.querySelectorAll('svg text')) {\n"
         "  const r = t.getBoundingClientRect();\n"
         "  lines.push(['box', r.left, r.top, r.right, r.bottom].join(' '));\n"
         "}\n"
         "document.getElementById('boxes').textContent = lines.join('\\n');\n"
         "</script></body></html>\n";
}

// Chromium headless on the file `path`, with a profile of its own and
// nothing that reaches the network; the sandbox cannot run as root.
RunResult Chromium(const std::string& chromium, const TempDir& dir, const std::string& path,
                   const std::vector<std::string>& what) {
  static int runs = 0;
  std::vector<std::string> argv = {chromium, "--headless", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   // Containers give /dev/shm little room.
                                   "--disable-dev-shm-usage", "--hide-scrollbars",
                                   "--user-data-dir=" + dir / ("profile" + std::to_string(++runs))};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), what.begin(), what.end());
  argv.push_back("file://" + path);
  test::RunLimits limits;
  limits.max_seconds = 120;
  return test::Run(argv, dir.path(), limits);
}

int Attribute(const std::string& svg, const std::string& name) {
  const std::size_t root = svg.find("<svg ");
  const std::size_t at = svg.find(" " + name + "=\"", root);
  return std::stoi(svg.substr(at + name.size() + 3));
}

int U32(const std::string& bytes, std::size_t at) {
  int value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Box {
  double left, top, right, bottom;
};

std::vector<Box> Boxes(const std::string& dom) {
  std::vector<Box> boxes;
  for (std::size_t at = dom.find("box "); at != std::string::npos; at = dom.find("box ", at + 1)) {
    Box b;
    if (std::sscanf(dom.c_str() + at, "box %lf %lf %lf %lf", &b.left, &b.top, &b.right,
                    &b.bottom) == 4) {
      boxes.push_back(b);
    }
  }
  return boxes;
}

// Ten parts, each in an octave of its own, with loops back to back and
// nested, changes of timbre, volume and pan, and tempo changes.
std::string TenParts() {
  std::string score = "Ten parts\n150\nt150\n";
  for (int part = 0; part < 10; ++part) {
    const std::string p(1, static_cast<char>('A' + part));
    const std::string o = std::to_string(1 + part % 6);
    score += p + " @" + std::to_string(part) + " v" + std::to_string(6 + part) + " p" +
             std::to_string(part % 4) + " o" + o + " l8 [ c d e f ]2 [ g a b > c < ]2\n";
    score += p + " v" + std::to_string(14 - part) + (part % 3 == 0 ? " t160" : "") +
             " [ [ c e ]2 g ]3 [ f a ]4 [ d ]2 c2 r" + std::to_string(1 << (part % 4)) + " c4\n";
  }
  return score;
}

TEST(Browser, PianoRollsAsChromiumDrawsThem) {
  const std::string chromium = test::ChromiumBinary();
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed (Debian package chromium; or set "
                    "-DMML2YEX_CHROMIUM=PATH): the piano roll is not looked at in a browser";
  }
  struct Picture {
    const char* what;
    std::string score;
    std::vector<std::string> options;
  };
  const Picture pictures[] = {
      {"the example", ReadFile(test::SourceDir() + "/examples/song.mml"), {}},
      {"ten parts in lanes", TenParts(), {"--lanes", "--width", "1200"}},
      {"ten parts on one roll", TenParts(), {"--width", "800", "--bar", "72"}},
      {"ten parts as played, in lanes", TenParts(), {"--played", "--lanes"}},
      {"loops as played, on one roll",
       "Loops\n200\nA o4 l8 c d e f L [c e g e]2 d f a f\nB o3 l4 c1 L c e g c%28\n"
       "C o5 l16 [c d e f g a b a]0\n",
       {"--played"}},
  };
  TempDir dir;
  int n = 0;
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.what);
    const std::string name = "song" + std::to_string(++n);
    WriteFile(dir / (name + ".mml"), p.score);
    ASSERT_EQ(test::Mml2yex(dir, {name}).status, 0);
    std::vector<std::string> args = {"--svg", name + ".yex"};
    args.insert(args.end(), p.options.begin(), p.options.end());
    const RunResult svg = test::Yexdump(dir, args);
    ASSERT_EQ(svg.status, 0) << svg.err;
    WriteFile(dir / (name + ".svg"), svg.out);
    const int width = Attribute(svg.out, "width");
    const int height = Attribute(svg.out, "height");

    // A PNG of the picture's size, with more in it than white: a white
    // picture takes under 0.004 bytes a pixel.
    const RunResult shot =
        Chromium(chromium, dir, dir / (name + ".svg"),
                 {"--window-size=" + std::to_string(width) + "," + std::to_string(height),
                  "--screenshot=" + dir / (name + ".png")});
    ASSERT_EQ(shot.status, 0) << shot.err;
    const std::string png = ReadFile(dir / (name + ".png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(U32(png, 16), width);
    EXPECT_EQ(U32(png, 20), height);
    EXPECT_GT(static_cast<double>(png.size()), 0.01 * width * height);

    // Every label drawn, and no two overlapping.
    WriteFile(dir / (name + ".html"), Page(svg.out));
    const RunResult dom = Chromium(chromium, dir, dir / (name + ".html"), {"--dump-dom"});
    ASSERT_EQ(dom.status, 0) << dom.err;
    const std::vector<Box> boxes = Boxes(dom.out);
    ASSERT_EQ(boxes.size(), static_cast<std::size_t>(test::CountOf(svg.out, "<text ")));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Box& a = boxes[i];
      EXPECT_GT(a.right - a.left, 0) << "label " << i << " was not drawn";
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const Box& b = boxes[j];
        EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
            << "labels " << i << " and " << j << " overlap: " << a.left << "," << a.top << " "
            << a.right << "," << a.bottom << " and " << b.left << "," << b.top << " " << b.right
            << "," << b.bottom;
      }
    }
  }
}

}  // namespace
}  // namespace mml2yex
