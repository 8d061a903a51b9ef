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
        <source>module(*.mod;*.s3m;*.xm;*.it;...)</source>
        <translation>module(*.mod;*.s3m;*.xm;*.it;...)</translation>
    </message>
    <message>
        <source>game music(*.vgm;*.spc;*.nsf;*.gbs;...)</source>
        <translation>game music(*.vgm;*.spc;*.nsf;*.gbs;...)</translation>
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
    <message>
        <source>%1出力中...<byte value="xd"/>
フォルダ:%2</source>
        <translation>Exporting %1...<byte value="xd"/>
Folder: %2</translation>
    </message>
    <message>
        <source>  書いたファイル: %1</source>
        <translation>  written: %1</translation>
    </message>
    <message>
        <source>1曲を書き出せませんでした.</source>
        <translation>1 song could not be exported.</translation>
    </message>
    <message>
        <source>%1曲を書き出せませんでした.</source>
        <translation>%1 songs could not be exported.</translation>
    </message>
    <message>
        <source>%1出力中断.</source>
        <translation>%1 export stopped.</translation>
    </message>
    <message>
        <source>%1出力完了.</source>
        <translation>%1 export complete.</translation>
    </message>
</context>
<context>
    <name>TPlayerWindow</name>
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
    <message>
        <source>編集したループ</source>
        <translation>Edited loop</translation>
    </message>
    <message>
        <source>シーム試聴</source>
        <translation>Seam preview</translation>
    </message>
    <message>
        <source>試聴停止</source>
        <translation>Stop preview</translation>
    </message>
    <message>
        <source>ループを入れたwavの保存先</source>
        <translation>Save the wav with the loop as</translation>
    </message>
    <message>
        <source>ループを保存しました</source>
        <translation>Loop saved</translation>
    </message>
    <message>
        <source>ループを保存できません</source>
        <translation>Can&apos;t save the loop</translation>
    </message>
    <message>
        <source>出力形式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>ループ</source>
        <translation>Loop</translation>
    </message>
    <message>
        <source>書き出し</source>
        <translation>Write out</translation>
    </message>
    <message>
        <source>タグ</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>分割</source>
        <translation>Split</translation>
    </message>
    <message>
        <source>ドラッグで波形とステータスの高さを変える (↑↓)</source>
        <translation>Drag to share the height between the waveform and the status (↑↓)</translation>
    </message>
    <message>
        <source>波形とステータスの区切り</source>
        <translation>Bar between the waveform and the status</translation>
    </message>
    <message>
        <source>%1はループをタグとして保存できません.</source>
        <translation>%1 can&apos;t keep a loop as tags.</translation>
    </message>
    <message>
        <source>%1出力</source>
        <translation>Export %1</translation>
    </message>
    <message>
        <source>開始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>End</translation>
    </message>
    <message>
        <source>フレーム数か 分:秒.ミリ秒 (1:02.500) を入力して Enter</source>
        <translation>Type a frame count or m:ss.mmm (1:02.500), then Enter</translation>
    </message>
    <message>
        <source>ループ開始</source>
        <translation>Loop start</translation>
    </message>
    <message>
        <source>ループ終了</source>
        <translation>Loop end</translation>
    </message>
    <message>
        <source>長さ</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>一致</source>
        <translation>Score</translation>
    </message>
    <message>
        <source>シーム</source>
        <translation>Seam</translation>
    </message>
    <message>
        <source>ループ候補</source>
        <translation>Loop candidates</translation>
    </message>
    <message>
        <source>見つかったループ (キー 1～5 で波形から選べます)</source>
        <translation>Loops found (keys 1 to 5 take them in the waveform)</translation>
    </message>
    <message>
        <source>使う</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>選んだ候補をループにする</source>
        <translation>Make the chosen candidate the loop</translation>
    </message>
    <message>
        <source>フレーム数か 分:秒.ミリ秒 で入力してください</source>
        <translation>Type a frame count or m:ss.mmm</translation>
    </message>
    <message>
        <source>開始と終了の両方を入力してください</source>
        <translation>Type both the start and the end</translation>
    </message>
    <message>
        <source>なめらか</source>
        <translation>smooth</translation>
    </message>
    <message>
        <source>クリック</source>
        <translation>click</translation>
    </message>
    <message>
        <source>ループ回数を増減</source>
        <translation>Change the loop count</translation>
    </message>
    <message>
        <source>フェード秒数を増減</source>
        <translation>Change the fade seconds</translation>
    </message>
    <message>
        <source>最初の曲</source>
        <translation>First song</translation>
    </message>
    <message>
        <source>前の曲</source>
        <translation>Previous song</translation>
    </message>
    <message>
        <source>次の曲</source>
        <translation>Next song</translation>
    </message>
    <message>
        <source>最後の曲</source>
        <translation>Last song</translation>
    </message>
    <message>
        <source>曲を追加 (Ctrl+O)</source>
        <translation>Add songs (Ctrl+O)</translation>
    </message>
    <message>
        <source>Enter・Space: 再生  Delete: 除去</source>
        <translation>Enter, Space: play  Delete: remove</translation>
    </message>
    <message>
        <source>縦スクロール</source>
        <translation>vertical scroll</translation>
    </message>
    <message>
        <source>横スクロール</source>
        <translation>horizontal scroll</translation>
    </message>
    <message>
        <source>編集したループの一覧を使えません (直すまでループは保存されません): </source>
        <translation>The list of edited loops can&apos;t be used (no loop is kept until it is mended): </translation>
    </message>
    <message>
        <source>長さ(秒)</source>
        <translation>Length (s)</translation>
    </message>
    <message>
        <source>ループ回数か、出力の長さ (秒) からの回数か</source>
        <translation>A loop count, or the count from the length of the output in seconds</translation>
    </message>
    <message>
        <source>終わり</source>
        <translation>Ending</translation>
    </message>
    <message>
        <source>フェード</source>
        <translation>Fade</translation>
    </message>
    <message>
        <source>曲の終わり</source>
        <translation>Song&apos;s end</translation>
    </message>
    <message>
        <source>最後のループの後: フェードアウトか、ループの後の曲の終わり (0.5 秒未満ならフェード)</source>
        <translation>After the last loop: the fade-out, or the song&apos;s own ending after the loop (a fade when less than 0.5 s follows it)</translation>
    </message>
    <message>
        <source>ループ回数か長さか</source>
        <translation>Loop count or length</translation>
    </message>
    <message>
        <source>長さを増減</source>
        <translation>Change the length</translation>
    </message>
    <message>
        <source> ループなし: </source>
        <translation> no loop: </translation>
    </message>
    <message>
        <source>継ぎ目をなめらかに</source>
        <translation>Smooth the seam</translation>
    </message>
    <message>
        <source>なめらかにする長さ (ミリ秒)</source>
        <translation>Smoothing length (ms)</translation>
    </message>
    <message>
        <source>ループの終わりをループ開始の前の音にクロスフェードする (試聴・書き出し・ループ保存に反映)</source>
        <translation>Crossfade the loop&apos;s end into the audio before the loop&apos;s start (heard in the seam preview, used by the export and Save loop)</translation>
    </message>
    <message>
        <source>なめらかに</source>
        <translation>Smooth</translation>
    </message>
</context>
<context>
    <name>TProgressDialog</name>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>ovk解析</source>
        <translation>Archive analysis</translation>
    </message>
    <message>
        <source>%1出力</source>
        <translation>Export %1</translation>
    </message>
    <message>
        <source>ステータス</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>縦スクロール</source>
        <translation>vertical scroll</translation>
    </message>
    <message>
        <source>横スクロール</source>
        <translation>horizontal scroll</translation>
    </message>
    <message>
        <source>進み具合</source>
        <translation>Progress</translation>
    </message>
</context>
<context>
    <name>TSongItem</name>
    <message>
        <source>ループ編集済み</source>
        <translation>Loop edited</translation>
    </message>
</context>
<context>
    <name>TSpinButton</name>
    <message>
        <source>増やす</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>減らす</source>
        <translation>Down</translation>
    </message>
</context>
<context>
    <name>WaveView</name>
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
        <source>シーム試聴</source>
        <translation>Seam preview</translation>
    </message>
    <message>
        <source>ループ終端の2秒前から先頭へ、停止まで繰り返す (P)</source>
        <translation>From 2 s before the loop&apos;s end into its start, again until stopped (P)</translation>
    </message>
    <message>
        <source>元に戻す</source>
        <translation>Revert</translation>
    </message>
    <message>
        <source>ファイルのループに戻す</source>
        <translation>Back to the file&apos;s loop</translation>
    </message>
    <message>
        <source>ループ保存...</source>
        <translation>Save loop...</translation>
    </message>
    <message>
        <source>このループを入れたwavを保存</source>
        <translation>Save a wav with this loop</translation>
    </message>
    <message>
        <source>開始は終了より前にしてください</source>
        <translation>The start must come before the end</translation>
    </message>
    <message>
        <source>曲の終わりを越えています</source>
        <translation>Beyond the end of the song</translation>
    </message>
    <message>
        <source>曲全体とみなされループになりません</source>
        <translation>Taken for the whole song, so it is no loop</translation>
    </message>
    <message>
        <source>線をクリックして選んでください</source>
        <translation>Click a line to select it</translation>
    </message>
    <message>
        <source>その向きにゼロ交差がありません</source>
        <translation>No zero crossing that way</translation>
    </message>
    <message>
        <source>移動できません</source>
        <translation>Can&apos;t move it there</translation>
    </message>
    <message>
        <source>%1 Hz を超えるレートは検索しません</source>
        <translation>no loop search above %1 Hz</translation>
    </message>
    <message>
        <source>継ぎ目探索</source>
        <translation>Find seam</translation>
    </message>
    <message>
        <source>選んだ線 (なければ終端) を300ms以内で最もなめらかな継ぎ目へ動かす (S)</source>
        <translation>Moves the selected line (else the end) within 300 ms to the smoothest seam (S)</translation>
    </message>
    <message>
        <source>継ぎ目を比べる音がありません</source>
        <translation>No sound around the loop to compare the seam with</translation>
    </message>
    <message>
        <source>表示範囲をループに (L)</source>
        <translation>Loop the shown range (L)</translation>
    </message>
    <message>
        <source>曲全体を表示 (Home)</source>
        <translation>Show the whole song (Home)</translation>
    </message>
    <message>
        <source>シーム試聴 (P)</source>
        <translation>Seam preview (P)</translation>
    </message>
    <message>
        <source>ループ検索</source>
        <translation>Find loops</translation>
    </message>
    <message>
        <source>候補%1をループに (%1)  %2 - %3</source>
        <translation>Take candidate %1 as the loop (%1)  %2 - %3</translation>
    </message>
    <message>
        <source>開始 %1 %2</source>
        <translation>start %1 %2</translation>
    </message>
    <message>
        <source>終了 %1 %2</source>
        <translation>end %1 %2</translation>
    </message>
    <message>
        <source>継ぎ目: なめらか</source>
        <translation>seam: smooth</translation>
    </message>
    <message>
        <source>継ぎ目: プツッと鳴ります</source>
        <translation>seam: clicks</translation>
    </message>
    <message>
        <source>継ぎ目の段差 %1、曲の中の段差の99%は %2 以下</source>
        <translation>The seam jumps by %1; 99% of the song&apos;s steps are %2 or less</translation>
    </message>
    <message>
        <source>拡大図: 終端の前 %1 ms | 先頭から %1 ms</source>
        <translation>close-up: end -%1 ms | start +%1 ms</translation>
    </message>
    <message>
        <source>曲なし</source>
        <translation>no song</translation>
    </message>
    <message>
        <source>波形なし</source>
        <translation>no waveform</translation>
    </message>
    <message>
        <source>候補%1  一致 %2  %3 - %4</source>
        <translation>Candidate %1  score %2  %3 - %4</translation>
    </message>
    <message>
        <source>波形</source>
        <translation>Waveform</translation>
    </message>
    <message>
        <source>表示位置</source>
        <translation>View position</translation>
    </message>
    <message>
        <source>波形のメニュー</source>
        <translation>Waveform menu</translation>
    </message>
    <message>
        <source>(選択中)</source>
        <translation>(chosen)</translation>
    </message>
    <message>
        <source>ホイール・+−: 拡大・縮小  ドラッグ・PageUp/PageDown: 移動  Home・ダブルクリック: 曲全体
↑↓: 線を選ぶ  ←→: 1フレーム  Shift: 10ms  Ctrl: ゼロ交差
L: 表示範囲をループに  P: シーム試聴  S: 継ぎ目探索  R: 元に戻す  Ctrl+S: ループ保存
M: 継ぎ目をなめらかに
1～5: 候補をループに  F: ループ検索  Ctrl+Z・Ctrl+Shift+Z: 元に戻す・やり直し  メニューキー・Shift+F10: メニュー</source>
        <translation>Wheel, + -: zoom  Drag, Page Up/Down: move  Home, double click: whole song
Up/Down: choose a line  Left/Right: 1 frame  Shift: 10 ms  Ctrl: zero crossing
L: view as loop  P: seam preview  S: seam search  R: revert  Ctrl+S: save loop
M: smooth the seam
1-5: candidate as loop  F: find loops  Ctrl+Z, Ctrl+Shift+Z: undo, redo  Menu key, Shift+F10: menu</translation>
    </message>
    <message>
        <source>ループ候補 %1件 (最良: %2 - %3)</source>
        <translation>loop candidates: %1 (best: %2 - %3)</translation>
    </message>
</context>
</TS>
