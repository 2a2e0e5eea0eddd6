#!/usr/bin/python3
"""The Group Policy template (packaging/windows/policy) against what the agent
reads: every policy sets a value the agent reads from its policy key, with a
type it reads and a value it understands, and every value it reads there has
a policy. What the agent reads is taken from its own sources, not from a list
kept here.

Usage: policy_template_test.py <source root>
"""

import os
import re
import sys
import unittest
import xml.etree.ElementTree as ET

ROOT = None
NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
LANGUAGES = ("ru-RU", "en-US")
# What TPolicyKey::ReadText (platform/win32/registry_settings.cpp) takes: a
# DWORD as its decimal text, else a string (REG_SZ or REG_EXPAND_SZ). A
# REG_MULTI_SZ or a REG_QWORD would be skipped with a warning.
READABLE_TYPES = {"REG_SZ", "REG_EXPAND_SZ", "REG_DWORD"}


def source(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def agent_setting_names():
    """SettingName's constant -> the value's name (app/settings_table.h)."""
    block = re.search(r"namespace SettingName \{(.*?)\}", source("app/settings_table.h"), re.S)
    return dict(re.findall(r'constexpr const char\* (\w+) = "([^"]+)";', block.group(1)))


def reader_names(name):
    """The value's name for every reader: a first reader's comport.<key> is
    reader<n>.<key> for readers 2 to MaxReaders (app/reader_setting.h)."""
    if not name.startswith("comport."):
        return [name]
    readers = int(re.search(r"MaxReaders = (\d+);", source("app/reader_setting.h")).group(1))
    key = name[len("comport."):]
    return [name] + [f"reader{n}.{key}" for n in range(2, readers + 1)]


def agent_value_names():
    return {each for name in agent_setting_names().values() for each in reader_names(name)}


def agent_choices():
    """Value name -> the texts the agent understands, for the settings chosen
    from a fixed list (SettingsTable rows with Choices), every reader's."""
    names = agent_setting_names()
    texts = {}
    for header in ("serial/serial_settings.h", "app/settings_table.h", "app/reader_setting.h"):
        texts.update({name: re.findall(r'"([^"]*)"', body) for name, body in re.findall(
            r"std::array<const char\*, \d+> (\w+) = \{(.*?)\};", source(header), re.S)})
    rows = re.findall(r"\{SettingName::(\w+),\s*[^,]+,\s*(?:&V::\w+|nullptr),\s*Choices,\s*(\w+)",
                      source("app/settings_table.cpp"))
    return {each: texts[array] for constant, array in rows
            for each in reader_names(names[constant])}


def switch_names():
    """The values that are on ("1") or off ("0"): SettingsTable rows with Check."""
    names = agent_setting_names()
    rows = re.findall(r"\{SettingName::(\w+),[^{}]*?,\s*Check,", source("app/settings_table.cpp"),
                      re.S)
    return {each for constant in rows for each in reader_names(names[constant])}


def policy_key():
    return re.search(r'PolicySubKey = "([^"]+)"',
                     source("platform/win32/registry_settings.cpp")).group(1).replace("\\\\", "\\")


def window_labels():
    """The settings window's captions of settings ("* Порт вебсокета: " gives
    "Порт вебсокета"): the labels of the settings pages' rows that edit a
    setting in a field (app/settings_pages.cpp), each the row's own label or
    its setting's in the settings table, as app/app_texts.h words them."""
    texts = dict(re.findall(r'inline constexpr const char\* (\w+) = "([^"]+)";',
                            source("app/app_texts.h")))
    table = {constant: (shown, label) for constant, shown, label in re.findall(
        r"\{SettingName::(\w+),\s*[^,]+,\s*[^,]+,\s*(\w+),\s*(?:\{\}|\w+),\s*(\w+)",
        source("app/settings_table.cpp"), re.S)}
    labels = set()
    for constant, label in re.findall(r"\{(?:Field|Wide), N::(\w+)(?:, (\w+))?",
                                      source("app/settings_pages.cpp")):
        shown, table_label = table[constant]
        if shown != "Check":  # a check box says its own caption
            labels.add(texts[label if label not in ("", "nullptr") else table_label])
    return labels


def registry_writes(policy, key):
    """(key, value name, type, text the agent reads) of every value a policy
    writes when enabled or disabled."""
    writes = []
    key = policy.get("key", key)

    def value_of(element):
        if element.find("p:decimal", NS) is not None:
            return "REG_DWORD", element.find("p:decimal", NS).get("value")
        if element.find("p:string", NS) is not None:
            return "REG_SZ", element.find("p:string", NS).text or ""
        if element.find("p:delete", NS) is not None:
            return "delete", None
        raise AssertionError(f"unknown value in {policy.get('name')}")

    for state in ("enabledValue", "disabledValue"):
        element = policy.find(f"p:{state}", NS)
        if element is not None:
            writes.append((key, policy.get("valueName"), *value_of(element)))
    for element in policy.find("p:elements", NS) or []:
        kind = element.tag.split("}")[1]
        name = element.get("valueName")
        element_key = element.get("key", key)
        if kind == "text":
            writes.append((element_key, name,
                           "REG_EXPAND_SZ" if element.get("expandable") == "true" else "REG_SZ",
                           None))
        elif kind == "decimal":
            writes.append((element_key, name,
                           "REG_SZ" if element.get("storeAsText") == "true" else "REG_DWORD", None))
        elif kind == "boolean":
            for state in ("trueValue", "falseValue"):
                writes.append((element_key, name, *value_of(element.find(f"p:{state}", NS))))
        elif kind == "enum":
            for item in element.findall("p:item", NS):
                writes.append((element_key, name, *value_of(item.find("p:value", NS))))
        else:  # list, multiText: REG_MULTI_SZ or many values
            writes.append((element_key, name, "REG_MULTI_SZ", None))
    return writes


class PolicyTemplate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = os.path.join(ROOT, "packaging", "windows", "policy")
        cls.admx = ET.parse(os.path.join(folder, "mervane.admx")).getroot()
        cls.adml = {lang: ET.parse(os.path.join(folder, lang, "mervane.adml")).getroot()
                    for lang in LANGUAGES}
        cls.policies = cls.admx.findall("p:policies/p:policy", NS)

    def strings(self, lang):
        return {s.get("id"): s.text or "" for s in
                self.adml[lang].findall("p:resources/p:stringTable/p:string", NS)}

    def test_policies_set_exactly_what_the_agent_reads_with_types_it_reads(self):
        names = agent_value_names()
        key = policy_key()
        choices = agent_choices()
        written = {}
        for policy in self.policies:
            self.assertEqual(policy.get("class"), "Machine", policy.get("name"))
            for write_key, name, reg_type, text in registry_writes(policy, None):
                with self.subTest(policy=policy.get("name"), value=name):
                    self.assertEqual(write_key, key)
                    self.assertIn(name, names, "the agent does not read this value")
                    self.assertIn(reg_type, READABLE_TYPES)
                    written.setdefault(name, set()).add(text)
        self.assertEqual(set(written), names, "values the agent reads without a policy")
        # A list to choose from offers exactly what the agent understands.
        for name, texts in choices.items():
            self.assertEqual(written[name], set(texts), name)
        # The agent's switches: "1" or "0".
        switches = switch_names()
        self.assertIn("reader8.mifare", switches)
        for name in switches:
            self.assertEqual(written[name], {"1", "0"}, name)

    def test_every_text_is_there_in_both_languages(self):
        referenced = set(re.findall(r"\$\(string\.(\w+)\)", ET.tostring(self.admx, "unicode")))
        presentations = set(re.findall(r"\$\(presentation\.(\w+)\)",
                                       ET.tostring(self.admx, "unicode")))
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                strings = self.strings(lang)
                self.assertEqual(referenced - set(strings), set())
                shown = {p.get("id") for p in self.adml[lang].findall(
                    "p:resources/p:presentationTable/p:presentation", NS)}
                self.assertEqual(presentations - shown, set())
                # Each control of a presentation names an element of its policy.
                for policy in self.policies:
                    ref = re.fullmatch(r"\$\(presentation\.(\w+)\)", policy.get("presentation", ""))
                    if not ref:
                        continue
                    ids = {e.get("id") for e in policy.find("p:elements", NS)}
                    presentation = next(p for p in self.adml[lang].findall(
                        "p:resources/p:presentationTable/p:presentation", NS)
                        if p.get("id") == ref.group(1))
                    self.assertEqual({c.get("refId") for c in presentation}, ids,
                                     policy.get("name"))
        self.assertEqual(set(self.strings("ru-RU")), set(self.strings("en-US")))

    def test_russian_names_are_the_settings_windows_words(self):
        names = {self.strings("ru-RU")[re.fullmatch(r"\$\(string\.(\w+)\)",
                                                   p.get("displayName")).group(1)]
                 for p in self.policies}
        labels = window_labels()
        self.assertGreaterEqual(len(labels), 10, labels)  # the parse found the window's captions
        self.assertEqual(labels - names, set())


def main():
    global ROOT
    ROOT = sys.argv[1]
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
