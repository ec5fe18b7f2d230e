<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A fixture translation: one text of the greeting page in English. -->
<TS version="2.1" language="en">
<context>
    <name>GreetingPage</name>
    <message>
        <source>Toque no ecrã para começar</source>
        <translation>Touch the screen to start</translation>
    </message>
</context>
</TS>
