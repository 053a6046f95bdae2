#!/usr/bin/python3
"""Writes a small music folder: encoded tones tagged with mutagen, plus the
files a scan must skip. Usage: music_fixture.py DIR"""
import os
import subprocess
import sys

from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3, TALB, TIT2, TPE1, TPE2, TPOS, TRCK
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggopus import OggOpus

# A 1x1 PNG.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")

root = sys.argv[1]


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tone(path, seconds):
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", str(seconds), "sine", "440")


album = os.path.join(root, "Album")
os.makedirs(os.path.join(album, "Disc2"))
os.makedirs(os.path.join(root, ".hidden"))
os.makedirs(os.path.join(root, "Loose"))
wav = os.path.join(root, "tone.wav")
tone(wav, 3.3)

mp3 = os.path.join(album, "01 first.mp3")
run("lame", "--quiet", wav, mp3)
tags = ID3()
tags.add(TIT2(encoding=3, text="First Song"))
tags.add(TPE1(encoding=3, text="  The Band  "))
tags.add(TALB(encoding=3, text="Tones"))
tags.add(TPE2(encoding=3, text="Various"))
tags.add(TRCK(encoding=3, text="1/9"))
tags.add(TPOS(encoding=3, text="2/2"))
tags.add(APIC(encoding=3, mime="image/png", type=3, desc="", data=PNG))
tags.save(mp3)

flac = os.path.join(album, "Disc2", "02.flac")
run("flac", "-s", "-f", wav, "-o", flac)
f = FLAC(flac)
f["title"] = "   "  # blank: the stem stays
f["artist"] = "Flac Artist"
f["album"] = "Tones"
f["tracknumber"] = "2"
pic = Picture()
pic.type = 3
pic.mime = "image/png"
pic.data = PNG
f.add_picture(pic)
f.save()

m4a = os.path.join(album, "03.m4a")
run("ffmpeg", "-v", "quiet", "-y", "-i", wav, "-c:a", "aac", "-b:a", "64k", m4a)
m = MP4(m4a)
m["\xa9nam"] = "Third"
m["aART"] = "Album Artist"
m["trkn"] = [(3, 9)]
m["disk"] = [(1, 2)]
m["covr"] = [MP4Cover(PNG, imageformat=MP4Cover.FORMAT_PNG)]
m.save()

opus = os.path.join(root, "Loose", "a.Opus")
run("opusenc", "--quiet", wav, opus)
o = OggOpus(opus)
o["title"] = "Opus Tone"
o.save()

# No tags, a folder picture in upper case beside it.
run("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", os.path.join(root, "Loose", "plain.wav"), "synth", "1.5", "sine", "220")
open(os.path.join(root, "Loose", "Cover.JPG"), "wb").write(b"\xff\xd8\xff\xd9")

# What the scan must pass over or keep with defaults.
open(os.path.join(root, "x.mp3"), "w").write("not audio\n")
open(os.path.join(root, "._song.mp3"), "wb").write(b"\0")
open(os.path.join(root, ".mp3"), "wb").write(b"\0")
open(os.path.join(root, "notes.txt"), "w").write("x")
open(os.path.join(root, "c.mp4"), "wb").write(b"\0")
run("cp", mp3, os.path.join(root, ".hidden", "h.mp3"))
os.symlink(mp3, os.path.join(root, "link.mp3"))
os.symlink(album, os.path.join(root, "linked album"))
os.remove(wav)
