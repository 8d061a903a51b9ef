<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Dialogs</name>
    <message>
        <source>wave file(*.wav;*.ovk)</source>
        <translation>wave file(*.wav;*.ovk)</translation>
    </message>
    <message>
        <source>wav(*.wav)</source>
        <translation>wav(*.wav)</translation>
    </message>
    <message>
        <source>ovk(*.ovk)</source>
        <translation>ovk(*.ovk)</translation>
    </message>
    <message>
        <source>all files(*.*)</source>
        <translation>all files(*.*)</translation>
    </message>
    <message>
        <source>不正なフォルダです</source>
        <translation>Invalid folder.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>wavFile</source>
        <translation>wavFile</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>%1 に書き込めません</source>
        <translation>Can&apos;t write to %1.</translation>
    </message>
    <message>
        <source>%1 に書き込めません (改行を含む値は保存できません)</source>
        <translation>Can&apos;t write to %1 (a value with a line break can&apos;t be stored).</translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message>
        <source>wav出力中...<byte value="xd"/>
フォルダ:%1</source>
        <translation>Exporting wav...<byte value="xd"/>
Folder: %1</translation>
    </message>
    <message>
        <source>wav出力中断.</source>
        <translation>wav export stopped.</translation>
    </message>
    <message>
        <source>wav出力完了.</source>
        <translation>wav export complete.</translation>
    </message>
    <message>
        <source>ovk解析中...<byte value="xd"/>
ファイル:%1</source>
        <translation>Analysing archive...<byte value="xd"/>
File: %1</translation>
    </message>
    <message>
        <source>ovk解析中断.</source>
        <translation>Archive analysis stopped.</translation>
    </message>
    <message>
        <source>ovk解析完了.%1</source>
        <translation>Archive analysis complete.%1</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>テスト再生</source>
        <translation>Test play</translation>
    </message>
    <message>
        <source>曲追加...</source>
        <translation>Add files...</translation>
    </message>
    <message>
        <source>全選択</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>選択除去</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>参照...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>wav出力</source>
        <translation>Export wav</translation>
    </message>
    <message>
        <source>ステータス</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>ループ回数</source>
        <translation>Loops</translation>
    </message>
    <message>
        <source>フェード秒数</source>
        <translation>Fade (s)</translation>
    </message>
    <message>
        <source>出力フォルダ</source>
        <translation>Output to</translation>
    </message>
    <message>
        <source>曲リスト</source>
        <translation>Songs</translation>
    </message>
    <message>
        <source>waveSize:</source>
        <translation>waveSize:</translation>
    </message>
    <message>
        <source>loopNum:</source>
        <translation>loopNum:</translation>
    </message>
    <message>
        <source>start:</source>
        <translation>start:</translation>
    </message>
    <message>
        <source>end:</source>
        <translation>end:</translation>
    </message>
    <message>
        <source>no songs.</source>
        <translation>no songs.</translation>
    </message>
    <message>
        <source>wavを出力するフォルダを選択してください</source>
        <translation>Choose the folder to write the wav files to</translation>
    </message>
    <message>
        <source>出力フォルダを入力して下さい</source>
        <translation>Please enter the output folder.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>曲を選択して下さい</source>
        <translation>Please select songs.</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>フォルダ名に改行が含まれるため設定ファイルに保存できません: </source>
        <translation>The folder&apos;s name holds a line break, so the settings file can&apos;t keep it: </translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>wav出力</source>
        <translation>Export wav</translation>
    </message>
    <message>
        <source>ovk解析</source>
        <translation>Archive analysis</translation>
    </message>
</context>
<context>
    <name>WaveView</name>
    <message>
        <source>start %1 %2</source>
        <translation>start %1 %2</translation>
    </message>
    <message>
        <source>end %1 %2</source>
        <translation>end %1 %2</translation>
    </message>
    <message>
        <source>no song</source>
        <translation>no song</translation>
    </message>
    <message>
        <source>inset: 20 ms before the end | 20 ms from the start</source>
        <translation>inset: 20 ms before the end | 20 ms from the start</translation>
    </message>
    <message>
        <source>no preview</source>
        <translation>no preview</translation>
    </message>
    <message>
        <source>ループなし</source>
        <translation>No loop</translation>
    </message>
    <message>
        <source>ループ検索中...</source>
        <translation>searching for a loop...</translation>
    </message>
    <message>
        <source>繰り返しなし</source>
        <translation>no repeat found</translation>
    </message>
    <message>
        <source>ループ候補</source>
        <translation>loop candidates</translation>
    </message>
</context>
</TS>
