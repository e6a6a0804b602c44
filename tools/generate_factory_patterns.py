#!/usr/bin/env python3
"""Writes resources/factory_patterns.json, the factory pattern library compiled into the plug-in.

Each pattern is one bar of sixteen 16th-note steps per row. Step letters: "." rest, "g" ghost (70),
"x" normal (110), "a" accent (127), "3"/"4" ratchets and "[..]" groups of mixed sub-hits in one step.
Rows: BD kick, SN snare (or clap/rim), D1 low tom or low percussion, D2 mid tom or high percussion,
CH closed hat (or ride/shaker), OH open hat.

Tags (at most one per pattern): "Kick and Snare" marks a pattern of kick and snare alone, a skeleton to
layer other parts over; "Legendary" marks a famous named groove that is filed under its genre's section.
The "Legendary" section itself is written in several blocks next to the genres its grooves come from.

Step grid for reading the rows:
    1 e & a 2 e & a 3 e & a 4 e & a
    0 1 2 3 4 5 6 7 8 9 A B C D E F

Run from the repository root:  python3 tools/generate_factory_patterns.py
The script checks the library's layout before it writes anything.
"""

import json
import re
import sys
from collections import OrderedDict
from pathlib import Path

ROW_CODES = ["BD", "SN", "D1", "D2", "CH", "OH"]
KICK_AND_SNARE = "Kick and Snare"
LEGENDARY = "Legendary"

patterns = []


def pattern(name, section, tag=None, **rows):
    patterns.append((name, section, tag, rows))


def block(section, entries):
    for entry in entries:
        name, rows = entry[0], entry[1]
        tag = entry[2] if len(entry) > 2 else None
        pattern(name, section, tag, **rows)


EIGHTHS = "x.x.x.x.x.x.x.x."

# ---------------------------------------------------------------------------------------------
block("Basic Patterns", [
    ("Four on the Floor", dict(BD="a...a...a...a...", SN="....a.......a...", CH=EIGHTHS)),
    ("Backbeat", dict(BD="a.......a.......", SN="....a.......a...", CH=EIGHTHS)),
    ("Half-Time", dict(BD="a.......x.......", SN="........a.......", CH=EIGHTHS)),
    ("Kick Push", dict(BD="a.....x.a.......", SN="....a.......a...", CH=EIGHTHS)),
])

# Classic sampled funk and soul breaks.
block("Legendary", [
    ("Apache Break", dict(BD="a.....x...x..x..", SN="....a.......a...", D1="...x.x.....x.x..",
                          D2="x.gx..gxx.gx..gx", CH=EIGHTHS)),
    ("Synthetic Substitution Break", dict(BD="a.x....x.x......", SN="....a.......a...",
                                          CH="x.x.x.x.x.x.x...", OH="..............x.")),
    ("Ashley's Roachclip Break", dict(BD="a.....x.a.....x.", SN="....a..g....a..g",
                                      D1="..x...x...x.x...", CH="xgxgxgxgxgxgxgxg")),
    ("It's a New Day Break", dict(BD="a.....aa..a.....", SN="....a..g....a...", CH=EIGHTHS)),
    ("Nautilus Break", dict(BD="a.......a.x.....", SN="....a......ga...", CH="x.x.x.x.x.x.x...",
                            OH="..............x.")),
    ("The Big Beat Break", dict(BD="a.....a.a.......", SN="....a.......a...", CH="x...x...x...x...")),
    ("Mardi Gras Break", dict(BD="a.x...x...x.....", SN="....a.......a..g", D2="..........x.x...",
                              CH="x.x.x.x.x.x.x.x.")),
    ("Hot Pants Break", dict(BD="a..x..x...x..x..", SN="g...a..g.g..a..g", CH="xgxgxgxgxgxgxgxg")),
])

block("Breakbeats", [
    ("Amen Break", dict(BD="a.x.......ax....", SN="....a..g.x..a..g", CH="a.x.x.x.a.x.x.x."), LEGENDARY),
    ("Think Break", dict(BD="a......a..a.....", SN="....a..g....a...", CH="xgxgxgxgxgxgxg.g", OH="..............x."), LEGENDARY),
    ("Big Beat Chop", dict(BD="a..x..x...a.....", SN="....a..g....a.g.", CH="x.x.x.x.x.x.x...",
                           OH="..............x.")),
    ("Nu Skool Breaks", dict(BD="a.....x...a.....", SN="....a.......a..g", CH="xx.xxx.xxx.xxx.x",
                             OH="..x...x...x...x.")),
    ("Funky Breaks", dict(BD="a.x...x...x..x..", SN="....a..g.g..a..g", CH="xgxgxgxgxgxgxgxg")),
    ("Two-Step Break", dict(BD="a.......ax....x.", SN="....a..g....a...", CH=EIGHTHS)),
    ("Rolling Ghost Break", dict(BD="a......x..a.....", SN="g.g.a.g..gg.a.gg", CH=EIGHTHS)),
    ("Sixteenth Hat Break", dict(BD="a..x......a..x..", SN="....a..g.g..a...", CH="axgxaxgxaxgxaxgx")),
    ("Big Beat Stomp", dict(BD="a.....a.a.x....x", SN="....a..g....a...", OH=EIGHTHS)),
    ("Breakbeat Ratchet Snare", dict(BD="a.x.......a.....", SN="....a.......a.3.", CH=EIGHTHS)),
    ("Florida Breaks", dict(BD="a.....a...a..a..", SN="....a.......a...", CH="x.xxx.xxx.xxx.xx")),
    ("Chemical Beat", dict(BD="a.....a.a.......", SN="....a.......a...", D1="..............xx",
                           CH="x.x.x.x.x.x.x...")),
    ("Broken Beat", dict(BD="a.....x..x......", SN="....a.....g.a...", CH="x.xgx.x.xgx.x..g")),
    ("Half-Step Break", dict(BD="a.........x.....", SN="...g....a..g..g.", CH=EIGHTHS)),
    ("Breakbeat Skeleton", dict(BD="a.x...x...x.....", SN="....a.......a.a."), KICK_AND_SNARE),
    ("Syncopated Kick Break", dict(BD="a..x..x...x..x..", SN="....a.......a..."), KICK_AND_SNARE),
    ("Ghost Snare Break", dict(BD="a......x..a.....", SN="..g.a..g.g.ga..g"), KICK_AND_SNARE),
    ("Flam Snare Break", dict(BD="a.x.......x.....", SN="....[ga].......[ga]..."), KICK_AND_SNARE),
])

block("Tribal and World", [
    ("Afrobeat Groove", dict(BD="a.....x...a.....", SN="..g.a..g.g.g..g.", CH="xxx.xxx.xxx.xxx.",
                             OH="...x...x...x...x")),
    ("Son Clave Groove", dict(BD="......a.........", D1="..............xx", D2="a..x..x...x.x...",
                              CH=EIGHTHS)),
    ("Rumba Clave Groove", dict(BD="...x.......x....", D1="..x..xx...x..xx.", D2="a..x...x..x.x...")),
    ("Samba Batucada", dict(BD="g...a...g...a...", SN="agxxagxxagxxagxx", D1="..x...x...x.x.x.",
                            D2="x.xx.x.x.xx.x.x.", CH="axxxaxxxaxxxaxxx")),
    ("Bossa Nova", dict(BD="a..xa..xa..xa..x", SN="x..x..x...x..x..", CH="xgxgxgxgxgxgxgxg")),
    ("Baiao", dict(BD="a..x....a..x....", D1="....x.......x...", CH="gxxagxxagxxagxxa")),
    # Cut time: each half bar is one tumbao cycle (slap on 2, open tones on 4 and its "and"), with the
    # bass tumbao's "2 and" and "4" on the kick and a 2-3 cascara on the hat.
    ("Tumbao Conga", dict(BD="...x..x....x..x.", D1="......xx......xx", D2="..x.......x.....",
                          CH="x.xx.x.xx.x.xx.x")),
    ("Mozambique", dict(BD="a.......a.x.....", D1="..x..x..x..x.x..", D2="x.....x...x...x.",
                        CH="x.xx.x.xx.x.xx.x")),
    ("Dembow Riddim", dict(BD="a...a...a...a...", SN="...x..x....x..x.", CH=EIGHTHS)),
    ("Afro House Percussion", dict(BD="a...a...a...a...", D1="..x..x....x..x..", D2="x..x..x...x..x..",
                                   CH="x..xx..xx..xx..x", OH="..x...x...x...x.")),
    ("Highlife", dict(BD="a.......a.......", SN="....x.......x...", D2="x.x..x.x.x..x.x.",
                      OH="..x...x...x...x.")),
    ("Teental Theka", dict(D1="axgxaxgxx....gxx", D2="axxxaxxxgxxgaxxx")),
    ("Djembe Kuku", dict(BD="a.......a.......", D1="a.....x.a.....x.", D2="x..x..x.x..x..x.",
                         CH=EIGHTHS)),
    ("Taiko Thunder", dict(BD="a.......a...a...", SN="xgxgxgxgxgxgxgxg", D1="x.x.x.x.x..xx.x.",
                           D2="a...x...a..xx.x.")),
    ("Maqsum Rhythm", dict(D1="a.......a.......", D2="..xg..xg....x.gg")),
    ("Saidi Rhythm", dict(D1="a.....a.a.......", D2="..x.g.....g.x.g.")),
    ("Soca Drive", dict(BD="a...a...a...a...", SN="....x..x....x..x", CH=EIGHTHS, D2="..g...g...g...g.")),
    ("Cumbia Groove", dict(BD="a.......a.......", SN="....x.......x...", D1="......xx......xx",
                           CH="x.xxx.xxx.xxx.xx")),
])

block("Disco", [
    ("Disco Open Hat", dict(BD="a...a...a...a...", SN="....a.......a...", CH="x...x...x...x...",
                            OH="..x...x...x...x.")),
    ("Philly Sixteenths", dict(BD="a...a...a...a...", SN="....a.......a...", CH="xgxgxgxgxgxgxg.g",
                               OH="..............x.")),
    ("Disco Tom Fill", dict(BD="a...a...a...a...", SN="....a.......a...", D1="..............xx",
                            D2="..........xx....", CH="x.x.x.x.x.x.....")),
    ("Disco Ghost Snare", dict(BD="a...a...a...a...", SN="....a..g.g..a..g", CH="x...x...x...x...",
                               OH="..x...x...x...x.")),
    ("Studio Disco", dict(BD="a...a...a...a...", SN="....a.......a...", CH="xg.gxg.gxg.gxg.g",
                          OH="..x...x...x...x.")),
    ("Italo Disco Drive", dict(BD="a...a...a...a...", SN="....x.......x...", D2="..............xx", CH="axxxaxxxaxxxaxxx")),
    ("Hi-NRG Pulse", dict(BD="a...a...a...a...", SN="....a.......a.g.", CH=".x.x.x.x.x.x.x.x", OH="..x...x...x...x.")),
    ("Disco Breakdown", dict(SN="....a.......a...", D2="x..x..x...x..x..", CH="xgxgxgxgxgxgxgxg")),
    ("Nu Disco", dict(BD="a...a...a...a...", SN="....x..g....x...", D2="...x..x....x..x.", CH="x...x...x...x...", OH="..x...x...x...x.")),
    ("Syndrum Disco", dict(BD="a...a...a...a...", SN="....a.......a...", D2="......x.......x.",
                           D1="...............x", CH="x.x.x.x.x.x.x.x.")),
    ("Boogie Groove", dict(BD="a.....x.a..x....", SN="....a.......a..g", CH="xgxgxgxgxgxgxgxg")),
    ("Funky Disco", dict(BD="a...a...a..xa...", SN="..g.a..g..g.a...", CH="xgxgxgxgxgxgxg.g", OH="..............x.")),
    ("Euro Disco", dict(BD="a...a...a...a.x.", SN="....a.......a...", CH="xxx.xxx.xxx.xxx.", OH="...x...x...x...x")),
    ("Disco Roll Build", dict(BD="a...a...a...a...", SN="g.g.x.x.xxxx4444")),
    ("Philly Soul Disco", dict(BD="a...a...a...a...", SN="....a.......a...", D1="...x......x.x...",
                               D2="..x...x..xx...x.", CH="x.x.x.x.x.x.x...", OH=".............x..")),
    ("Loft Disco Congas", dict(BD="a...a...a...a...", SN="....g.......g...", D1="..x..x....x..x..",
                               D2="x..x..x.x..x..x.", OH="..x...x...x...x.")),
    ("Disco Stomp", dict(BD="a...a...a...a...", SN="....a..x....a..x", CH="xx..xx..xx..xx..",
                         OH="..x...x...x...x.")),
])

# Classic soul, Motown and jazz-funk grooves.
block("Legendary", [
    ("Motown Snare on Four", dict(BD="a.....x.a.....x.", SN="a...a...a...a...", CH=EIGHTHS)),
    ("Cissy Strut Groove", dict(BD="a..x..x...x..x..", SN="....a..g..g.a...", CH=EIGHTHS)),
    ("Chameleon Groove", dict(BD="a..x..x.a.x...x.", SN="....a..g....a...", CH="xgxgxgxgxgxgxgxg")),
    ("Superstition Groove", dict(BD="a.......a.x.....", SN="....a.......a...", CH="xgxgxgx.xgxgxgx.",
                                 OH=".......x.......x")),
    ("Dance to the Drummer's Beat Break", dict(BD="a..x..x...x.....", SN="....a.......a...",
                                               D2="..x...x...x...x.", CH=EIGHTHS)),
])

block("House", [
    ("Chicago House", dict(BD="a...a...a...a...", SN="....a.......a...", D2="...x..x....x..x.", CH="xx.xxx.xxx.xxx.x", OH="..x...x...x...x.")),
    ("Deep House Shuffle", dict(BD="a...a...a...a...", SN="....x.......x...", CH="xgx.xgx.xgx.xg..",
                                OH="..............x.")),
    ("Garage Swing", dict(BD="a......x..a.....", SN="....a.......a...", CH="x.xgx.xgx.xgx..g",
                          OH="..............x.")),
    ("Jackin House", dict(BD="a...a...a...a...", SN="....a.x.....a.x.", D1="...x.......x....", CH="xx.xxx.xxx.xxx.x", OH="..x...x...x...x.")),
    ("Acid House", dict(BD="a...a...a...a...", SN="....a..x....a...", D2="...x.......x....", CH="a.x.a.x.a.x.a.x.")),
    ("Tech House Groove", dict(BD="a...a...a...a...", SN="....x.......x...", D2=".x....x..x....x.",
                               CH="xx.xxx.xxx.xxx.x", OH="..x...x...x...x.")),
    ("Progressive House", dict(BD="a...a...a...a...", SN="....x.......x..g", CH="...x...x...x...x", OH="..x...x...x...x.")),
    ("French House Filter", dict(BD="a...a...a...a...", SN="....a..g....a...", CH="x..gx..gx..gx..g", OH="..x...x...x...x.")),
    ("Soulful House", dict(BD="a...a...a...a...", SN="....x.......x...", D1="..x..x..x.x..x..",
                           CH=EIGHTHS)),
    ("Funky House Claps", dict(BD="a...a...a...a...", SN="....a..g.g..a...", OH="..x...x...x...x.")),
    ("Minimal House", dict(BD="a...a...a...a...", SN="....g.......x...", D2=".....x.....x....",
                           CH="..x...x...x...x.")),
    ("Piano House Bounce", dict(BD="a...a...a...a...", SN="....a.......a...", D1="..x.......x.....", CH="x..xx..xx..xx..x", OH="..x...x...x...x.")),
    ("Speed Garage", dict(BD="a...a...a...a...", SN="....a.......a...", CH="x.xx..xxx.xx..xx",
                          OH="....x.......x...")),
    ("Ghetto House", dict(BD="a...a...a.a.a...", SN="....a.......a.a.", CH="x.xxx.xxx.xxx.xx")),
    ("Lo-Fi House", dict(BD="x...x...x...x...", SN="....x..g....x..g", D1="..............g.", CH="g.x.g.x.g.x.g.x.")),
    ("House Kick and Clap", dict(BD="a...a...a...a...", SN="....a.......a..."), KICK_AND_SNARE),
])

block("Electro and Synthwave", [
    ("Planet Rock Beat", dict(BD="a.....a.......x.", SN="....a.......a...", CH="axxxaxxxaxxxaxxx"),
     LEGENDARY),
    ("Blue Monday Kick Roll", dict(BD="a...a...a...axxx", SN="....a.......a...", CH="x...x...x...x...",
                                   OH="..x...x...x...x."), LEGENDARY),
    ("Electro Clap Funk", dict(BD="a..x......a.....", SN="....a.......a...", CH="x.xxx.xxx.xxx.xx")),
    ("Synthwave Drive", dict(BD="a...a...a...a.a.", SN="....a.......a...", CH="x.x.x.x.x.x.x...", OH="..............x.")),
    ("Outrun Gated Snare", dict(BD="a..x....a.x.....", SN="....a.......a...", D1="...............a", CH="xxxxxxxxxxxxxxxx")),
    ("Darksynth Pulse", dict(BD="a...a...a...a...", SN="....a.......a...", D1=".............xxx",
                             CH="xxxxxxxxxxxxxxxx")),
    ("Miami Bass Boom", dict(BD="a......a..a..a..", SN="....a.......a...", D2="..x...x.......x.", CH="x.xxx.xxx.xxx.xx")),
    ("Robot Electro", dict(BD="a..x..x...x.....", SN="....a.......a...", D1="..............x.",
                           D2="...........x....", CH=EIGHTHS)),
    ("Freestyle Beat", dict(BD="a..x..x.a..x..x.", SN="....a.......a...", CH="xgxgxgxgxgxgxgxg")),
    ("Retrowave Tom Run", dict(BD="a...a...a...a...", SN="....a.......a...", D1="..............xx",
                               D2="............xx..", CH="x.x.x.x.x.x.....")),
    ("Synthpop Machine", dict(BD="a.......a..x....", SN="....a.......a...", CH="xxxxxx.xxxxxxx.x", OH="......x.......x.")),
    ("Electro Ratchet Hats", dict(BD="a.....a...a.....", SN="....a.......a...", CH="x.x3x.x.x.x3x.x.")),
    ("Cold Wave Beat", dict(BD="a.a.....a.a.....", SN="....a.......a...", CH="..x...x...x...x.")),
    ("Electro Boom Clap", dict(BD="a.....a...a.a...", SN="....a.......a..."), KICK_AND_SNARE),
])

block("Funk and Soul", [
    ("Funky Drummer Break", dict(BD="a.x.......x..x..", SN="....a..g.g..a..g", CH="xgxgxg.gxgxgxgxg",
                                 OH="......x........."), LEGENDARY),
    ("Cold Sweat Groove", dict(BD="a.....x...x.....", SN="....a..g.g...ag.", CH=EIGHTHS), LEGENDARY),
    ("Linear Funk", dict(BD="a..x...x..x...x.", SN="....a....g..a...", CH=".xx..xx.x..x.x.x")),
    ("Soul Sixteenths", dict(BD="a......x..a.....", SN="..g.a..g..g.a..g", CH="xgxgxgxgxgxgxgxg")),
])

# Rock and pop drum parts known by name.
block("Legendary", [
    ("When the Levee Breaks", dict(BD="a.a....a..aa....", SN="....a.......a...", CH="x.x.x.x.x.x.x...", OH="..............x.")),
    ("Walk This Way Beat", dict(BD="a.....a.a.......", SN="....a..g....a...", CH="x.x.x.x.x...x.x.", OH="..........x.....")),
    ("Back in Black Beat", dict(BD="a.......a.a.....", SN="....a.......a...", CH="..x.x.x.x.x.x.x.", OH="a...............")),
    ("Fifty Ways Groove", dict(BD="a.......a.......", SN=".gg.a.g..gg.a.g.", CH="x..x..x.x..x..x.")),
    ("Come Together Groove", dict(BD="a.......a.......", D1="......xx......xx", D2="....xx......xx..",
                                  CH="x.x.x.x.x.x.x.x.")),
])

block("Techno", [
    ("Detroit Techno", dict(BD="a...a...a...a...", SN="....x.......x...", D2=".x.....x.x.....x", CH="xx.xxx.xxx.xxx.x", OH="..x...x...x...x.")),
    ("Berlin Warehouse", dict(BD="a...a...a...a...", D1=".gg..gg..gg..gg.", OH="..x...x...x...x.")),
    ("Minimal Click", dict(BD="a...a...a...a...", D2="..x..x....x..x..", CH="..x...x...x...x.")),
    ("Acid Techno", dict(BD="a...a...a...a...", SN="....x.......x..x", CH="a.xxa.xxa.xxa.xx")),
    ("Hard Techno Drive", dict(BD="a...a...a...a.a.", SN="....x.......x...", D1="..g...g...g...g.", CH="axxxaxxxaxxxaxxx")),
    ("Dub Techno Pulse", dict(BD="x...x...x...x...", D2="......x.......x.", CH="gg.ggg.ggg.ggg.g",
                              OH="..x...x...x...x.")),
    ("Schranz", dict(BD="a...a...a...a...", SN="....a.......a...", D1="...x...x...x...x",
                     CH="xxxxxxxxxxxxxxxx")),
    ("Broken Techno", dict(BD="a..x..a...a..x..", SN="....x.......x...", D2=".x......x.......", CH="..x...x...x...x.")),
    ("Tribal Techno", dict(BD="a...a...a...a...", D1="..x..x....x..x..", D2="x..x..x...x..x..",
                           CH="..x...x...x...x.")),
    ("Hypnotic Techno", dict(BD="a...a...a...a...", D2="...x......x..x..", CH="x.gxx.gxx.gxx.gx")),
    ("Techno Ratchet Build", dict(BD="a...a...a...a...", SN="....x...x.x.4444", CH=EIGHTHS)),
    ("Techno Kick and Rim", dict(BD="a..ga...a..ga...", SN=".....x.....x..x."), KICK_AND_SNARE),
    ("Rumble Kick Techno", dict(BD="a.gga.gga.gga.gg", SN="....x.......x..."), KICK_AND_SNARE),
])

block("Industrial", [
    ("EBM March", dict(BD="a.x.a.x.a.x.a.x.", SN="....a.......a...", CH="..x...x...x...x.")),
    ("Factory Stomp", dict(BD="a..a..a.a..a..a.", SN="....a.......a..."), KICK_AND_SNARE),
    ("Metal Percussion", dict(BD="a.......a.......", SN="....a.......a...", D1="x..x..x.x..x..x.",
                              D2="...x...x...x..xx")),
    ("Industrial Grind", dict(BD="a..xa..xa..xa..x", SN="....a.......a...", CH="xgxgxgxgxgxgxgxg")),
    ("Power Noise", dict(BD="a..aa..aa..aa..a", SN="..a...a...a...a."), KICK_AND_SNARE),
    ("Aggrotech Drive", dict(BD="a..xa...a..xa.a.", SN="....a.......a...", CH="xx.xxx.xxx.xxx.x", OH="..x...x...x...x.")),
    ("Rivet Snare Rolls", dict(BD="a.......a.......", SN="....a...3.3.a.44"), KICK_AND_SNARE),
    ("Junkyard Toms", dict(BD="a.....x.a.......", SN="....x.......x...", D1="x..x....x.x..x..",
                           D2="..x..x.x...x..x.")),
])

block("Dark Ambient", [
    ("Distant Pulse", dict(BD="a.........g.....", SN="......g.......g."), KICK_AND_SNARE),
    ("Ritual Drums", dict(BD="a...............", D1="a.......x.......", D2="....g.......g..g")),
    ("Sparse Toms", dict(D1="x.....g.........", D2="........g...x...")),
    ("Slow Dread", dict(BD="a.......g.......", SN="............x..."), KICK_AND_SNARE),
    ("Creeping Hats", dict(BD="a...............", CH="g.g.g.g.g.g.g...", OH="..............g.")),
    ("Cavern Echo", dict(BD="a...............", SN="........[ggx].......", D1="..............g.")),
])

block("Ambient and Cinematic", [
    ("Cinematic Toms", dict(BD="a.......a.......", SN="............a...", D1="a..x..x.a..x..x.",
                            D2="......x.......xx")),
    ("Epic Trailer Build", dict(BD="a.......a.......", SN="........x.x.4444", D1="x.x.x.x.xxxxxxxx")),
    ("Downtempo Float", dict(BD="a.......x.x.....", SN="........a.......", CH="x.g.x.g.x.g.x...",
                             OH="..............x.")),
    ("Ambient Heartbeat", dict(BD="a..g....a..g....", CH="........g.......")),
])

block("Drum and Bass", [
    ("Two-Step DnB", dict(BD="a.........a.....", SN="....a.......a...", CH="x.xgx.x.x.xgx.x.")),
    ("Jungle Amen Chop", dict(BD="a.x.......a..x..", SN="....a..g.g.ga.ga", CH=EIGHTHS)),
    ("Liquid Roller", dict(BD="a.........a.....", SN="....a..g.g..a...", CH="x.xgx.xgx.xgx..g", OH="..............x.")),
    ("Neurofunk Stepper", dict(BD="a......a..a.....", SN="....a.......a..g", D1="..............a.", CH="xgx.xgx.xgx.xgx.")),
    ("Jump Up", dict(BD="a.........a..x..", SN="....a.......a...", CH="x...x...x...x...",
                     OH="..x...x...x...x.")),
    ("Halftime DnB", dict(BD="a.........x..x..", SN="........a.....g.", CH="x.x.x.xgx.x.x.xg")),
    ("DnB Kick and Snare", dict(BD="a.........ax....", SN="....a..g....a..."), KICK_AND_SNARE),
    ("Jungle Ghost Snare", dict(BD="a.........a.....", SN="..g.a.g..g.ga..g"), KICK_AND_SNARE),
])

block("Hip Hop and Trap", [
    ("Boom Bap", dict(BD="a......x..ax....", SN="....a.......a..g", CH=EIGHTHS)),
    ("Impeach the President Break", dict(BD="a......x..a..x..", SN="....a.......a...", CH="x.x.x.x.x.x.x...", OH="..............x."), LEGENDARY),
    ("Trap Hi-Hat Rolls", dict(BD="a......a..x.....", SN="........a.......", CH="x.x.x3x.x.x.4444")),
    ("Trap Triplet Flow", dict(BD="a.......x.x.....", SN="........a.......", CH="x.x.x.x3x.x.x.3.")),
    ("Lo-Fi Hip Hop", dict(BD="a......x.x......", SN="....a.......a...", CH="x.g.x.g.x.g.x.g.")),
    ("West Coast Bounce", dict(BD="a......x..a..x..", SN="....a.......a...", CH="xgxgxgxgxgxgxgxg")),
    ("Drill Slide", dict(BD="a......x..x.x...", SN="........a.......", CH="x..x..x.x..x.3..")),
    ("Crunk Bounce", dict(BD="a..a..a.a..a..a.", SN="....a.......a...", CH="x.x.x.x.x.x.x...", OH="..............x.")),
    ("Memphis Phonk", dict(BD="a.....a...x..x..", SN="....a.......a...", D2="x.x..x.x..x.x..x", CH="x.x.x.x.x.x.x3x.")),
    ("Boom Bap Skeleton", dict(BD="a......x.xa.....", SN="....a.......a..."), KICK_AND_SNARE),
    ("Dusty Kick and Snare", dict(BD="a..x......a.....", SN="....a......ga..."), KICK_AND_SNARE),
    ("Trap Kick and Snare", dict(BD="a......x..x...x.", SN="........a......."), KICK_AND_SNARE),
])

# Named grooves from swing, stadium rock and the golden age of sampled breaks.
block("Legendary", [
    ("Sing Sing Sing Tom Beat", dict(BD="a...a...a...a...", D1="a..xa..xa..xa..x")),
    ("We Will Rock You Stomp", dict(BD="a.a.....a.a.....", SN="....a.......a..."), KICK_AND_SNARE),
    ("Kool Is Back Break", dict(BD="a..x....a.x..x..", SN="....a..g....a...", CH="xgxgxgxgxgxgxg.g", OH="..............x.")),
    ("Assembly Line Break", dict(BD="a..x..x...x.....", SN="....a.......a...", CH="xgxgxgxgxgxgxgxg")),
    ("Blind Alley Break", dict(BD="a......x.x....x.", SN="....a..g....a..g", CH=EIGHTHS)),
])

block("Reggae and Dub", [
    ("One Drop", dict(BD="........a.......", SN="........a.......", CH="x.xxx.xxx.xxx.xx")),
    ("Rockers", dict(BD="a.......a.......", SN="..g.x..g..g.x...", CH="x.xxx.xxx.xxx.x.")),
    ("Steppers", dict(BD="a...a...a...a...", SN="........a.......", CH="..x...x...x...x.")),
    ("Sleng Teng Riddim", dict(BD="a..x....a..x....", SN="....a.......a...", CH="x.xxx.xxx.xxx.xx"), LEGENDARY),
    ("Dub Delay Rim", dict(BD="........a.......", SN="........x....g.g", CH="..g...g...g...g.")),
    ("Nyabinghi", dict(BD="a.......g.......", D1="x...x...x...x...", D2="..x..x.x..x..xx.")),
    ("Lovers Rock", dict(BD="........a.......", SN="....g..x....g...", CH="x.gxx.gxx.gxx.gx")),
    ("Steppers Kick and Rim", dict(BD="a...a...a...a...", SN="..x...x...x...x."), KICK_AND_SNARE),
])

block("Rock and Pop", [
    ("Billie Jean Groove", dict(BD="a.......a.......", SN="....a.......a...", CH="xgxgxgxgxgxgxgxg"), LEGENDARY),
    ("Bo Diddley Beat", dict(BD="a.......a.......", D1="a..x..x...x.x...", CH="xgxgxgxgxgxgxgxg"),
     LEGENDARY),
    ("Driving Rock", dict(BD="a.x.....a.x.....", SN="....a.......a...", OH=EIGHTHS)),
    ("Motorik Beat", dict(BD="a.a...a.a.a...a.", SN="....a.......a...", CH=EIGHTHS)),
    ("Rock Kick and Snare", dict(BD="a......aa.a.....", SN="....a.......a.g."), KICK_AND_SNARE),
])

block("Pattern Studies", [
    ("Dotted Eighth Kick Study", dict(BD="a..x..x..x..x..x", SN="....a.......a..."), KICK_AND_SNARE),
    ("Ghost Note Study", dict(BD="a.......a.......", SN="g.gga.gg.gg.a.gg"), KICK_AND_SNARE),
    ("Linear Sixteenths Study", dict(BD="a..x...x..x...x.", SN=".gg.agg.gg.gag.g"), KICK_AND_SNARE),
    ("Ratchet and Flam Study", dict(BD="a.......a.......", SN="....[ga]...3...[ga].4."), KICK_AND_SNARE),
])

block("Drum Rolls", [
    ("Snare Roll Build", dict(BD="a...a...a...a...", SN="g.g.x.x.xxxxaaaa"), KICK_AND_SNARE),
    ("Ratchet Roll Build", dict(BD="a.......a.......", SN="x.x.3.3.3333444[aaaa]"), KICK_AND_SNARE),
    ("Sixteenth Snare Roll", dict(BD="a...............", SN="ggggxxxxxxxxaaaa"), KICK_AND_SNARE),
    ("Tom Roll Down", dict(BD="a..............a", SN="axxx............", D1="............axxx",
                           D2="....axxxaxxx....")),
])

block("Endings", [
    ("Stop on One", dict(BD="a...............", SN="a..............."), KICK_AND_SNARE),
    ("Big Rock Ending", dict(BD="a...a...a...a...", SN="xxxx........a...", D1="........xxxx....",
                             D2="....xxxx........", OH="............a...")),
])

block("Glitch and IDM", [
    ("Stutter Kick", dict(BD="a..[xg]..3.a.[gg].....", SN="....a.......a...", CH="x.x.x.x.x.x.x.x.")),
    ("Granular Snare", dict(BD="a.....x...a.....", SN="..[gg].a..[gxg]....a.[ggg].", CH="xgxgxgxgxgxgxgxg")),
    ("Broken Clock", dict(BD="a....x...x.a....", SN="...a.....a....g.", CH="x.x..x.x.x..x.x.")),
    ("Bit Crush Hats", dict(BD="a.......a..x....", SN="....a.......a...", CH="x3x.4.x3.x4.x3x4")),
    ("Drill and Bass Chop", dict(BD="a.x..x....a.x...", SN="...[ga]a..g3.g.a[gga]3.", CH="x.x.x.x.x.x.x.x.")),
    ("Skipping Disc", dict(BD="a.a.a.......a...", SN="....aaaa....a...", CH="xxxx....x.x.x.x.")),
    ("Micro Edit", dict(BD="a.[gx]....x..a.....", SN="....a..[gg]....a...", CH="[xg].x.[xg].x.x.[xg].x.x.")),
    ("Glitch Hop Bounce", dict(BD="a......x..a.....", SN="....a.......a...", CH="x.x3x.x.x4x.x3x.")),
    ("Braindance Rolls", dict(BD="a..x....a.x.....", SN="....a..3....a.44", D1="..........[gx].x...")),
    ("Clicks and Cuts", dict(BD="a.......x.......", D2=".g..g.g...g..g.g", CH="g..g..g..g..g..g")),
    ("Three Against Four", dict(BD="a...a...a...a...", D1="x..x..x..x..x..x", D2="x....x....x....x")),
    ("Euclidean Five", dict(BD="a..x..x..x..x...", SN="..x..x...x..x...", CH="x.x.x..x.x.x..x.")),
    ("Wonky Swing", dict(BD="a......x.x......", SN=".....a......a...", CH="x..gx..gx.g.x..g")),
    ("Glitch Ghosts", dict(BD="a.....x...a.....", SN="gg.ga.gggg.ga.gg", CH="..x...x...x...x.")),
    ("Stop-Start Glitch", dict(BD="a.a.....a.a.....", SN="....4.......[ag]...", CH="xxxx....xxxx....")),
    ("Fractured Breakbeat", dict(BD="a.x....[xg]..ax....", SN="....a..g3...a..[ggx]", CH="x.x.[xx].x.x.x.[xx].x.")),
])

# ---------------------------------------------------------------------------------------------

SECTIONS = [
    ("Basic Patterns", 4), ("Legendary", 23), ("Breakbeats", 18), ("Tribal and World", 18), ("Disco", 17),
    ("House", 16), ("Electro and Synthwave", 14), ("Funk and Soul", 4), ("Techno", 13), ("Industrial", 8),
    ("Dark Ambient", 6), ("Ambient and Cinematic", 4), ("Drum and Bass", 8), ("Hip Hop and Trap", 12),
    ("Reggae and Dub", 8), ("Rock and Pop", 5), ("Pattern Studies", 4), ("Drum Rolls", 4), ("Endings", 2),
    ("Glitch and IDM", 16),
]

STEP_TOKEN = re.compile(r"\[[.xga]+\]|[.xga34]")


def steps_of(text):
    tokens = STEP_TOKEN.findall(text)
    if "".join(tokens) != text:
        raise ValueError("row holds characters outside the library alphabet: " + text)
    return tokens


def check(entries):
    problems = []
    names = [p[0] for p in entries]
    if len(entries) != 204:
        problems.append("expected 204 patterns, found %d" % len(entries))
    if len(set(names)) != len(names):
        problems.append("duplicate names: %s" % sorted({n for n in names if names.count(n) > 1}))

    order = []
    for _, section, _, _ in entries:
        if section not in order:
            order.append(section)
    if order != [s for s, _ in SECTIONS]:
        problems.append("section order differs: %s" % order)
    for section, count in SECTIONS:
        found = sum(1 for p in entries if p[1] == section)
        if found != count:
            problems.append("%s: expected %d patterns, found %d" % (section, count, found))

    seen_rows = {}
    for name, _, _, rows in entries:
        key = tuple(sorted(rows.items()))
        if key in seen_rows:
            problems.append("%s plays exactly the rows of %s" % (name, seen_rows[key]))
        seen_rows.setdefault(key, name)

    tags = [p[2] for p in entries if p[2]]
    if tags.count(KICK_AND_SNARE) != 29 or tags.count(LEGENDARY) != 10 or len(tags) != 39:
        problems.append("tag counts: %d kick and snare, %d legendary, %d in all"
                        % (tags.count(KICK_AND_SNARE), tags.count(LEGENDARY), len(tags)))

    for name, _, tag, rows in entries:
        if not rows:
            problems.append(name + ": no rows")
        for code, text in rows.items():
            if code not in ROW_CODES:
                problems.append("%s: unknown row %s" % (name, code))
                continue
            try:
                count = len(steps_of(text))
            except ValueError as error:
                problems.append("%s %s: %s" % (name, code, error))
                continue
            if count != 16:
                problems.append("%s %s: %d steps in %r" % (name, code, count, text))
        if tag == KICK_AND_SNARE and set(rows) != {"BD", "SN"}:
            problems.append(name + ": a kick-and-snare pattern holds only BD and SN")
        closed, opened = rows.get("CH"), rows.get("OH")
        if closed and opened:
            for i, (c, o) in enumerate(zip(steps_of(closed), steps_of(opened))):
                if c != "." and o != ".":
                    problems.append("%s: closed and open hat both on step %d" % (name, i))
    return problems


def to_json_text(entries):
    lines = []
    for name, section, tag, rows in entries:
        record = OrderedDict([("name", name), ("section", section)])
        if tag:
            record["tags"] = [tag]
        record["instruments"] = OrderedDict((code, rows[code]) for code in ROW_CODES if code in rows)
        lines.append("  " + json.dumps(record, ensure_ascii=False, separators=(", ", ": ")))
    return "[\n" + ",\n".join(lines) + "\n]\n"


def main():
    problems = check(patterns)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    target = Path(__file__).resolve().parent.parent / "resources" / "factory_patterns.json"
    target.write_text(to_json_text(patterns), encoding="utf-8")
    print("wrote %d patterns to %s" % (len(patterns), target))
    return 0


if __name__ == "__main__":
    sys.exit(main())
