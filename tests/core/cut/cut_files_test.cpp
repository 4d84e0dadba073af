/*
 * Compares the SVG, DXF and PLT cut writers with exact expected text, since cutters and their
 * software read these files literally. The same micrometre paths, with y running down from the top
 * of the sheet, go through each writer. SVG keeps that direction, while DXF and PLT measure y up
 * from the bottom edge and therefore need the sheet height.
 */
#include "core/cut/cut_files.hpp"

#include <gtest/gtest.h>

namespace tq::output {
namespace {

// The point (10000, 20000) on a sheet 300000 high becomes 10,20 in SVG, 10.000 and 280.000 in DXF,
// and 400,11200 in PLT.
const std::vector<CutPath> kExample{CutPath{{{10000, 20000}, {15500, 20000}}}};

TEST(CutSvg, WorkedExampleAndEmptySheet) {
  EXPECT_EQ(write_cut_svg(600000, 300000, kExample, "CutContour"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600mm\" height=\"300mm\" viewBox=\"0 0 600 300\">\n"
            "<g id=\"CutContour\" fill=\"none\" stroke=\"magenta\" stroke-width=\"0.25\" "
            "data-spot-color=\"CutContour\">\n"
            "<polygon points=\"10,20 15.500,20\"/>\n"
            "</g>\n</svg>\n");
  // A length that is not a whole millimetre gets three decimals, and a path without points still
  // yields a polygon element.
  EXPECT_EQ(write_cut_svg(600000, 1234500, {CutPath{}}, "CutContour"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600mm\" height=\"1234.500mm\" "
            "viewBox=\"0 0 600 1234.500\">\n"
            "<g id=\"CutContour\" fill=\"none\" stroke=\"magenta\" stroke-width=\"0.25\" "
            "data-spot-color=\"CutContour\">\n"
            "<polygon points=\"\"/>\n"
            "</g>\n</svg>\n");
}

TEST(CutSvg, SpotNameIsEscapedInAttributes) {
  const std::string svg = write_cut_svg(1000, 1000, {}, "Cut \"A\" & <B>");
  EXPECT_NE(svg.find("id=\"Cut &quot;A&quot; &amp; &lt;B&gt;\""), std::string::npos);
  EXPECT_NE(svg.find("data-spot-color=\"Cut &quot;A&quot; &amp; &lt;B&gt;\""), std::string::npos);
  // Text beyond ASCII passes through unescaped.
  EXPECT_NE(write_cut_svg(1000, 1000, {}, "Dürer Kontur").find("id=\"Dürer Kontur\""), std::string::npos);
}

TEST(CutDxf, WorkedExampleAndEmpty) {
  const std::string header = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
  const std::string trailer = "0\nENDSEC\n0\nEOF\n";
  EXPECT_EQ(write_cut_dxf(300000, kExample),
            header +
                "0\nPOLYLINE\n8\nCUT\n66\n1\n70\n1\n"
                "0\nVERTEX\n8\nCUT\n10\n10.000\n20\n280.000\n"
                "0\nVERTEX\n8\nCUT\n10\n15.500\n20\n280.000\n"
                "0\nSEQEND\n" +
                trailer);
  EXPECT_EQ(write_cut_dxf(300000, {}), header + trailer);
  // An empty path keeps its POLYLINE and SEQEND pair, so the entity stays well formed without
  // vertices.
  EXPECT_EQ(write_cut_dxf(1000, {CutPath{}}), header + "0\nPOLYLINE\n8\nCUT\n66\n1\n70\n1\n0\nSEQEND\n" + trailer);
  // below the bottom edge: negative y, nothing clipped; 12 µm is 0.012
  EXPECT_NE(write_cut_dxf(1000, {CutPath{{{12, 1500}}}}).find("10\n0.012\n20\n-0.500\n"), std::string::npos);
}

TEST(CutPlt, WorkedExampleRoundingAndEmpty) {
  // One unit is 25 µm, so 280000 / 25 = 11200. The path is closed by drawing back to its first
  // point, because the format's pen moves do not close it by themselves.
  EXPECT_EQ(write_cut_plt(300000, kExample), "IN;SP1;PU400,11200;PD620,11200;PD400,11200;PU0,0;IN;\n");
  EXPECT_EQ(write_cut_plt(300000, {}), "IN;SP1;PU0,0;IN;\n");
  // Unlike the other two writers, this one leaves an empty path out: there is no first point to
  // move to.
  EXPECT_EQ(write_cut_plt(300000, {CutPath{}}), "IN;SP1;PU0,0;IN;\n");
  // 12 µm is 0.48 units (down), 13 µm 0.52 (up); below the sheet y goes negative
  EXPECT_EQ(write_cut_plt(0, {CutPath{{{12, 12}}}, CutPath{{{13, 13}}}}),
            "IN;SP1;PU0,0;PD0,0;PU1,-1;PD1,-1;PU0,0;IN;\n");
}

}  // namespace
}  // namespace tq::output
