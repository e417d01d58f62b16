<?xml version="1.0" encoding="utf-8"?>
<!-- SPDX-License-Identifier: GPL-3.0-or-later -->
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>Quenmarvile Larkspan</source>
        <translation>Quenmarvile Larkspan</translation>
    </message>
</context>
</TS>
