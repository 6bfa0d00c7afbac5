#!/usr/bin/env python3
"""Writes the committed seed corpora (run again after changing a seed).

The Set.ini targets read their input with FuzzedDataProvider: texts at the
front, each ended by a backslash and one more byte; integers from the back."""
import os
import re

here = os.path.dirname(os.path.abspath(__file__))
RETRY, IGNORE, ABORT = 0, 1, 2


def text(s):
    b = s.encode("gbk") if isinstance(s, str) else s
    return b.replace(b"\\", b"\\\\") + b"\\n"


def std_ini(com="COM1", bps="9600", sound="1", light="1"):
    return ("[System]\r\nCom=%s\r\nBps=%s\r\nSound=%s\r\nLight=%s\r\nWorkTime=5\r\nShutup=quorrath\r\n"
            % (com, bps, sound, light)).encode("gbk")


def write(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read_seed(section, key, file_bytes, answers=()):
    return text(section) + text(key) + file_bytes + bytes(reversed(answers)) + bytes([len(answers)])


gbk_trail = "[其它]\r\n说明=中文\r\n".encode("gbk") + b"Name=\x81\x5b\x81\x5d\r\n"
read_seeds = {
    "standard_com": read_seed("System", "Com", std_ini()),
    "standard_shutup": read_seed("System", "Shutup", std_ini()),
    "capitals": read_seed("system", "BPS", b"[SYSTEM]\r\nBPS=115200\r\n"),
    "no_section_retry_ignore": read_seed("System", "Com", b"[Other]\r\nCom=COM2\r\n", (RETRY, IGNORE, ABORT)),
    "header_at_end": read_seed("System", "Com", b"[System]"),
    "header_one_char": read_seed("System", "Com", b"[System]\r"),
    "empty_file": read_seed("System", "Com", b"", (IGNORE, IGNORE)),
    "blank_line_before_key": read_seed("System", "Bps", b"[System]\r\nCom=COM1\r\n\r\nBps=9600\r\nSound=1\r\n"),
    "lf_only": read_seed("System", "Com", b"[System]\nCom=COM1\nBps=9600\n"),
    "lf_mixed": read_seed("System", "Light", b"[System]\r\nCom=COM1\nBps=9600\rSound=1\n\nLight=0\nLight=1"),
    "lf_header_at_end": read_seed("System", "Com", b"x=1\n[System]\n"),
    "blanks_then_lf": read_seed("System", "Com", b"[System] \nCom=COM1\n[System]  \nCom=COM2\n"),
    "equals_last": read_seed("System", "Light", b"[System]\r\nCom=COM1\r\nLight=", (IGNORE, RETRY)),
    "later_section": read_seed("System", "Sound", b"[A]\r\nx=1\r\n[System]\r\nCom=COM3\r\n[B]\r\nSound=2"),
    "gbk_trail_bytes": read_seed("System", "Com", gbk_trail + std_ini()),
    "value_with_equals": read_seed("System", "Shutup", b"[System]\r\nShutup=a=b = c \r\n"),
    "bracket_mid_line": read_seed("System", "Com", b"note=[System]\r\nCom=COM4\r\n[System]\r\nCom=COM5\r\n"),
}
for name, data in read_seeds.items():
    write("ini_read", name, data)


def write_seed(section, key, value, file_bytes):
    return text(section) + text(key) + text(value) + file_bytes


write_seeds = {
    "replace_bps": write_seed("System", "Bps", "19200", std_ini()),
    "append_missing": write_seed("System", "Light", "0", b"[System]\r\nCom=COM1\r\n[Other]\r\nx=1\r\n"),
    "case_differs": write_seed("System", "Com", "COM2", b"[SYSTEM]\r\nCOM=COM1\r\n"),
    "header_last_line": write_seed("System", "Sound", "2", b"x=1\r\n[System]"),
    "key_in_value": write_seed("System", "Com", "COM3", b"[System]\r\nShutup=Com port\r\nCom=COM1\r\n"),
    "two_headers": write_seed("System", "Com", "COM4", b"[System]\r\nCom=COM1\r\n[System]\r\nCom=COM2\r\n"),
    "blanks_and_lf": write_seed("System", "Bps", "", b"  [System]  \r\n\r\nBps=1\nBps=2\r\nend"),
    "gbk_text": write_seed("System", "Shutup", "关闭", gbk_trail + std_ini()),
    "longer_key": write_seed("System", "Com", "COM5", b"[System]\r\nComPort=1\r\nCom =2\r\nCom=3\r\n"),
    "empty_file": write_seed("System", "Com", "COM1", b""),
    "lf_file": write_seed("System", "Bps", "4800", b"[System]\nCom=COM1\n\nBps=9600\nSound=1"),
}
for name, data in write_seeds.items():
    write("ini_write", name, data)

for i, s in enumerate([b"9600,n,8,1", b"115200,N,8,1", b"1200,e,7,2", b"9600,n,8,1.5", b" 19200 , o , 5 , 1 ",
                       b"abc", b"", b"99999999999,n,8,1", b"9600,n,8", b"-9600,n,8,1", b"4000000,s,6,2"]):
    write("settings_text", "s%02d" % i, s)

# The six frames as the tests hold them, then the texts that are none of them.
with open(os.path.join(here, "..", "tests", "support", "frame_texts.h")) as header:
    six = [m.encode() for m in re.findall(r'inline constexpr char k\w+\[\] = "([0-9A-F]{18})";', header.read())]
assert len(six) == 6, six
frames = six + [b"  0110001a0001000fd8  ", b"", b"   ", b"0G", b"012", b"\t01"]
for i, s in enumerate(frames):
    write("frame_text", "f%02d" % i, s)

for i, s in enumerate([b"9600", b" -42 ", b"+7", b"32767", b"32768", b"-2147483648", b"2147483648", b"", b"-", b"12a",
                       b"1.5", b"1e10", b".5", b"5.", b"1e400", b"\xe3\x80\x80 12", b"99999999999999999999"]):
    write("conversions", "c%02d" % i, s)

for i, s in enumerate([
        b"start by korvane-op1 (uid 1001) in /opt/korvane-alarm: COM1 -> /dev/ttyUSB0 (9600,n,8,1): sent light on, "
        b"sound 1 (mode 1)",
        b"stop by uid 4242 in /srv/a: COM7: failure 380 at setting up the port",
        b"start by korvane-op1 (uid 1001) in /opt/korvane-alarm: failure at reading Set.ini: missing piece of the "
        b"system: x",
        b"save by root (uid 0) in /opt/korvane-alarm: /opt/korvane-alarm/Set.ini -> /var/opt/korvane-alarm/Set.ini: "
        b"saved whole: Com=COM1 Bps=9600 Sound=1 Light=1",
        b"all off by root (uid 0): nothing done", b"test by x (uid 1) in /: COM1 (1,n,8,1): sent (mode 9)", b""]):
    write("action_log", "a%02d" % i, s)
