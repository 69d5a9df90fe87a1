"""Writes content-metadata blobs of iOS LINE messages as Foundation's
NSKeyedArchiver lays them out (the root object first after "$null", its keys and
values after it, each class description after its first object), through
Python's own binary property-list writer. One file per blob into the folder
given as the only argument."""
import os
import plistlib
import sys
from plistlib import UID


class Obj:
    """An object of a class of its own: integer fields are encoded in place."""

    def __init__(self, classname, fields):
        self.classname = classname
        self.fields = fields


class Archiver:
    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}
        self.strings = {}

    def _add(self, value):
        self.objects.append(value)
        return UID(len(self.objects) - 1)

    def _class(self, name, chain):
        if name not in self.classes:
            self.classes[name] = self._add({"$classname": name, "$classes": chain})
        return self.classes[name]

    def encode(self, value):
        if value is None:
            return UID(0)
        if isinstance(value, str):
            # Equal strings are archived once, as Foundation does.
            if value not in self.strings:
                self.strings[value] = self._add(value)
            return self.strings[value]
        if isinstance(value, dict):
            index = len(self.objects)
            self.objects.append(None)
            keys = [self.encode(k) for k in value]
            values = [self.encode(v) for v in value.values()]
            self.objects[index] = {"NS.keys": keys, "NS.objects": values,
                                   "$class": self._class("NSDictionary", ["NSDictionary", "NSObject"])}
            return UID(index)
        if isinstance(value, Obj):
            index = len(self.objects)
            self.objects.append(None)
            fields = {}
            for key, field in value.fields.items():
                is_number = isinstance(field, int) and not isinstance(field, bool)
                fields[key] = field if is_number else self.encode(field)
            fields["$class"] = self._class(value.classname, [value.classname, "NSObject"])
            self.objects[index] = fields
            return UID(index)
        # NSNumber and the like: an object of its own.
        return self._add(value)

    def archive(self, root):
        top = self.encode(root)
        return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": top},
                               "$objects": self.objects}, fmt=plistlib.FMT_BINARY, sort_keys=False)


MID_ONE = "u" + "1" * 32
MID_THREE = "u" + "3" * 32

BLOBS = {
    "sticker": {"STKID": "52002734", "STKPKGID": "11537", "STKVER": "1", "STKTXT": "[Sticker]", "seq": "8001"},
    "image": {"_thumbnailDataIndex": 1,
              "OBS_CONTENT_INFO": {"category": "original", "extension": "jpg", "fileSize": 12345, "width": 640,
                                   "height": 480, "resized": True, "animated": False}},
    "file": {"FILE_NAME": "report.pdf", "FILE_SIZE": "2048", "FILE_EXPIRE_TIMESTAMP": "1800000000000",
             "seq": "9002"},
    "call": {"DURATION": "65000", "RESULT": "NORMAL", "TYPE": "V", "CAUSE": "16", "VERSION": "X"},
    "reply_mention": {"replyOriginalMessageId": "9001",
                      "MENTION": Obj("LineMessagingSubsystem.MessageMentionMap",
                                     {"mentionCount": 1, "startPos0": 0, "endPos0": 6, "mid0": MID_ONE})},
    "system": {"LOC_KEY": "C_MI", "LOC_ARGS": MID_THREE, "systemMessageTypeName": "ChatEvent",
               "systemMessageLocArgs": Obj("NLSystemMessageLocArgs",
                                           {"targetName": None, "targetUserInfos": None,
                                            "userInfo": Obj("NLSystemMessageUserInfo",
                                                            {"mid": MID_THREE, "displayName": "Carol"})})},
    "contact": {"displayName": "Dave", "mid": "u" + "4" * 32, "seq": "8002"},
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, root in BLOBS.items():
        with open(os.path.join(folder, name + ".bplist"), "wb") as out:
            out.write(Archiver().archive(root))


if __name__ == "__main__":
    main()
