#include "export/ExportSong.h"
#include "ui/PlayerWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTreeWidget>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/OuterSize.h"
#include "app/QtText.h"
#include "app/Settings.h"
#include "app/SongItem.h"
#include "app/StatusPane.h"
#include "app/Translation.h"
#include "app/WindowFont.h"
#include "common/Numbers.h"
#include "common/OutputPath.h"
#include "common/ShownText.h"
#include "common/SongFiles.h"
#include "synth/SynthSong.h"
#include "common/SplitPath.h"
#include "common/TIniFile.h"
#include "common/Trace.h"
#include "jobs/ProgressDialog.h"
#include "decode/CodedSong.h"
#include "ui/SpinButton.h"
#include "ui/SplitHandle.h"
#include "ui/WaveView.h"
#include "analysis/FrameTime.h"
#include "riff/WavException.h"

TPlayerWindow* PlayerWindow = nullptr;

namespace {

constexpr int kDesignedLeft = 203;
constexpr int kDesignedTop = 179;
constexpr int kDesignedWidth = 808;
constexpr int kDesignedHeight = 705;
constexpr int kMinimumWidth = 660;
constexpr int kMinimumHeight = 600;
constexpr int kFontPixels = 13;
constexpr int kEditFontPixels = 15;
constexpr int kItemHeight = 13;

// The controls that grow, at the designed size. The waveform view takes two
// thirds of the width added to the window and, unless the user moved the bar
// between it and the status pane, three quarters of the added height; the
// controls under it move down with it, the song list right. The song list
// takes the rest of the width and follows the view in height, the status
// pane the whole width and the rest of the height. Below the designed size
// the song list and the status pane give up what is missing.
constexpr QRect kViewRect(8, 8, 496, 224);
constexpr QRect kSongListRect(512, 24, 277, 505);
constexpr QRect kConvertRect(424, 496, 75, 25);
// How long the edits of a loop pause before the loop list is written.
constexpr int kKeepLoopsDelay = 400;
constexpr QRect kMemoRect(8, 536, 781, 130);
constexpr QRect kSplitterRect(8, 530, 781, 5);
constexpr int kSongListMinWidth = 129;
constexpr int kMemoMinWidth = 521;
constexpr int kMemoMinHeight = 33;
constexpr int kViewMinHeight = 160;
constexpr int kViewWidthShareOf3 = 2;
constexpr int kMemoHeightShareOf4 = 1;

constexpr int32_t kDefaultLoopNum = 2;
constexpr double kDefaultFadeTime = 3.2;
constexpr double kDefaultLength = 180;
// The seam smoothing's length until one is chosen: what clears a click.
constexpr uint32_t kDefaultSmoothMillis = 20;

// Adds rows iFirst to iLast to the list's selection. The selection is kept as
// few ranges and the view repainted once: selecting item by item makes the
// list compare and repaint every earlier range, which grows with the square
// of the songs (minutes for the 10,000 entries of a large archive).
void SelectRows(QListWidget* iList, int iFirst, int iLast)
{
    QItemSelectionModel* selection = iList->selectionModel();
    std::vector<std::pair<int, int>> runs{{iFirst, iLast}};
    for (const QItemSelectionRange& range : selection->selection())
        runs.emplace_back(range.top(), range.bottom());
    std::sort(runs.begin(), runs.end());
    QItemSelection merged;
    auto add = [&](int iTop, int iBottom) {
        merged.append(
            QItemSelectionRange(iList->model()->index(iTop, 0), iList->model()->index(iBottom, 0)));
    };
    int top = runs[0].first, bottom = runs[0].second;
    for (size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].first <= bottom + 1) {
            bottom = std::max(bottom, runs[i].second);
        } else {
            add(top, bottom);
            top = runs[i].first;
            bottom = runs[i].second;
        }
    }
    add(top, bottom);
    {
        const QSignalBlocker blocker(selection);
        selection->select(merged, QItemSelectionModel::ClearAndSelect);
    }
    iList->viewport()->update();
}

// Rows of the song list at the designed item height.
class TItemHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(iOption, iIndex).width(), kItemHeight);
    }
};

// Limits what the user types to iMaxLength characters, while a longer text
// that the program put into the edit (SetProgramText) stays whole and may
// still be shortened. QLineEdit's own limit would cut the program's text.
class TTypingLimit : public QValidator {
public:
    TTypingLimit(QLineEdit* iEdit, int iMaxLength) : QValidator(iEdit), mMaxLength(iMaxLength) {}

    State validate(QString& iInput, int&) const override
    {
        if (!mProgramText && iInput.size() > mMaxLength && iInput.size() > mAcceptedLength)
            return Invalid;
        mAcceptedLength = iInput.size();
        return Acceptable;
    }

    bool mProgramText = false;

private:
    int mMaxLength;
    mutable qsizetype mAcceptedLength = 0;
};

void SetProgramText(QLineEdit* iEdit, const QString& iText)
{
    auto* limit = iEdit->findChild<TTypingLimit*>(QString(), Qt::FindDirectChildrenOnly);
    if (limit)
        limit->mProgramText = true;
    iEdit->setText(iText);
    if (limit)
        limit->mProgramText = false;
}

// A drop-down list of captions, each with the spelling that the settings
// file and the exporter use.
QComboBox* MakeChoiceBox(QWidget* iParent, QRect iRect,
                         std::initializer_list<std::pair<QString, const char*>> iItems)
{
    auto* box = new QComboBox(iParent);
    box->setGeometry(iRect);
    for (const auto& [caption, name] : iItems)
        box->addItem(caption, QString::fromLatin1(name));
    return box;
}

QPushButton* MakeButton(QWidget* iParent, const QString& iCaption, int iLeft, int iTop)
{
    auto* button = new QPushButton(iCaption, iParent);
    button->setGeometry(iLeft, iTop, 75, 25);
    return button;
}

QLabel* MakeLabel(QWidget* iParent, const QString& iCaption, QRect iRect)
{
    auto* label = new QLabel(iCaption, iParent);
    // Wider than designed where the window's font needs it for the caption.
    label->setGeometry(iRect.adjusted(0, 0, std::max(0, label->sizeHint().width() - iRect.width()), 0));
    return label;
}

QLineEdit* MakeEdit(QWidget* iParent, QRect iRect, int iMaxLength, int iFontPixels)
{
    auto* edit = new QLineEdit(iParent);
    edit->setGeometry(iRect);
    if (iMaxLength > 0)
        edit->setValidator(new TTypingLimit(edit, iMaxLength));
    if (iFontPixels != kFontPixels)
        edit->setFont(WindowFont(iFontPixels));
    return edit;
}

TSpinButton* MakeSpinButton(QWidget* iParent, QRect iRect, QWidget* iEdit)
{
    auto* button = new TSpinButton(iParent);
    button->setGeometry(iRect);
    button->Tag = 1;
    button->FocusControl = iEdit;
    return button;
}

// Every handler runs guarded, so that what it throws reaches the default
// handler without unwinding through Qt.
template <typename Sender, typename Signal>
void Wire(TPlayerWindow* iForm, Sender* iSender, Signal iSignal, void (TPlayerWindow::*iHandler)())
{
    QObject::connect(iSender, iSignal, iForm,
                     [iForm, iHandler] { RunGuarded([&] { (iForm->*iHandler)(); }); });
}

} // namespace

TPlayerWindow::TPlayerWindow(QWidget* iParent) : QWidget(iParent)
{
    // Coded songs play and export like WAV songs, their lossy ones in 16 bits.
    InstallCodedSongs(SampleType::Signed16);
    CreateControls();
    ConnectHandlers();
    mCurrentIndex = 0;
    mCurrentSong = std::make_unique<SongData>();
    ReadSettings();
    ReadKeptLoops();
    mKeepTimer = new QTimer(this);
    mKeepTimer->setSingleShot(true);
    mKeepTimer->setInterval(kKeepLoopsDelay);
    connect(mKeepTimer, &QTimer::timeout, this, [this] { WriteKeptLoops(false); });
    MainWindow = this;
}

TPlayerWindow::~TPlayerWindow()
{
    if (MainWindow == this)
        MainWindow = nullptr;
    // Songs are normally freed by FormClose; a window destroyed without
    // closing frees them here.
    DeleteSongs();
    mCurrentSong.reset();
    mLoopSearch.Stop();
    mSeamPreview.Stop();
    mPlayer.Stop();
    mWav.Clear();
}

void TPlayerWindow::CreateControls()
{
    setWindowTitle(QStringLiteral("BrelvoPlayer"));
    setFont(WindowFont(kFontPixels));
    move(kDesignedLeft, kDesignedTop);
    mOuterSize = new TOuterSize(this, QSize(kDesignedWidth, kDesignedHeight),
                                QSize(kMinimumWidth, kMinimumHeight), [this] { LayOutAnchored(); });

    // The frame comes first so that it lies behind the play buttons.
    GroupBox1 = new QGroupBox(tr("テスト再生"), this);
    GroupBox1->setGeometry(16, 288, 385, 81);

    AddButton = MakeButton(this, tr("曲追加..."), 184, 240);
    SelectAllButton = MakeButton(this, tr("全選択"), 424, 240);
    RemoveButton = MakeButton(this, tr("選択除去"), 424, 272);
    PlayButton = MakeButton(this, tr("play"), 224, 304);
    StopButton = MakeButton(this, tr("stop"), 312, 304);
    FirstSongButton = MakeButton(this, QStringLiteral("|<"), 56, 336);
    PrevSongButton = MakeButton(this, QStringLiteral("<"), 144, 336);
    NextSongButton = MakeButton(this, QStringLiteral(">"), 224, 336);
    LastSongButton = MakeButton(this, QStringLiteral(">|"), 312, 336);
    LoopNumEdit = MakeEdit(this, QRect(24, 448, 49, 23), 2, kEditFontPixels);
    // Half-width alphanumeric input, for the loop count only.
    LoopNumEdit->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    LoopNumButton = MakeSpinButton(this, QRect(72, 448, 20, 25), LoopNumEdit);
    // In the count's place when the count comes from a length in seconds.
    LengthEdit = MakeEdit(this, QRect(24, 448, 49, 23), 7, kEditFontPixels);
    LengthEdit->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    LengthEdit->hide();
    FadeTimeEdit = MakeEdit(this, QRect(128, 448, 49, 23), 4, kEditFontPixels);
    FadeTimeButton = MakeSpinButton(this, QRect(176, 448, 20, 25), FadeTimeEdit);
    SaveFolderEdit = MakeEdit(this, QRect(24, 496, 265, 21), 0, kFontPixels);
    SelectSaveFolderButton = MakeButton(this, tr("参照..."), 296, 496);
    ConvertButton = MakeButton(this, QString(), kConvertRect.left(), kConvertRect.top());

    SongList = new QListWidget(this);
    SongList->setGeometry(kSongListRect);
    SongList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SongList->setSortingEnabled(false);
    SongList->setUniformItemSizes(true);
    SongList->setItemDelegate(new TItemHeightDelegate(SongList));

    Memo1 = new TStatusPane(this);
    Memo1->setGeometry(kMemoRect);
    Memo1->setReadOnly(true);
    Memo1->setTabChangesFocus(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(tr("ステータス"));

    LoopKindBox = MakeChoiceBox(this, QRect(8, 421, 96, 21),
                                {{tr("ループ回数"), "count"}, {tr("長さ(秒)"), "length"}});
    LoopKindBox->resize(std::max(LoopKindBox->width(), LoopKindBox->sizeHint().width()),
                        LoopKindBox->height());
    LoopKindBox->setToolTip(tr("ループ回数か、出力の長さ (秒) からの回数か"));
    Label3 = MakeLabel(this, tr("フェード秒数"), QRect(112, 424, 66, 13));
    Label1 = MakeLabel(this, tr("出力フォルダ"), QRect(8, 480, 71, 13));
    Label4 = MakeLabel(this, tr("曲リスト"), QRect(512, 8, 43, 13));

    // The free area left of the song list and above the add button.
    WaveView1 = new WaveView(this);
    WaveView1->setGeometry(kViewRect);
    // The loop's bounds as numbers and the loops found, in the free row
    // under the play buttons.
    Label7 = MakeLabel(this, tr("開始"), QRect(8, 377, 34, 13));
    LoopStartEdit = MakeEdit(this, QRect(42, 374, 80, 21), 0, kFontPixels);
    Label8 = MakeLabel(this, tr("終了"), QRect(8, 402, 34, 13));
    LoopEndEdit = MakeEdit(this, QRect(42, 399, 80, 21), 0, kFontPixels);
    for (QLineEdit* edit : {LoopStartEdit, LoopEndEdit}) {
        edit->setToolTip(tr("フレーム数か 分:秒.ミリ秒 (1:02.500) を入力して Enter"));
        edit->installEventFilter(this);
    }
    Label7->setBuddy(LoopStartEdit);
    Label8->setBuddy(LoopEndEdit);
    LoopStartEdit->setAccessibleName(tr("ループ開始"));
    LoopEndEdit->setAccessibleName(tr("ループ終了"));
    CandidateList = new QTreeWidget(this);
    CandidateList->setGeometry(128, 372, 318, 51);
    CandidateList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CandidateList->setRootIsDecorated(false);
    CandidateList->setUniformRowHeights(true);
    CandidateList->setAllColumnsShowFocus(true);
    CandidateList->setHeaderLabels(
        {QStringLiteral("#"), tr("開始"), tr("終了"), tr("長さ"), tr("一致"), tr("シーム")});
    CandidateList->header()->setStretchLastSection(true);
    CandidateList->header()->setMinimumSectionSize(16);
    // Room for a song of hours at 48 kHz; the seam's word takes the rest.
    for (const auto& [column, text] : {std::pair{0, "0"}, std::pair{1, "0000000"},
                                       std::pair{2, "0000000"}, std::pair{3, "00:00.000"},
                                       std::pair{4, "0.00"}})
        CandidateList->setColumnWidth(
            column, CandidateList->fontMetrics().horizontalAdvance(QString::fromLatin1(text)) + 10);
    CandidateList->setAccessibleName(tr("ループ候補"));
    CandidateList->setToolTip(tr("見つかったループ (キー 1～5 で波形から選べます)"));
    UseCandidateButton = MakeButton(this, tr("使う"), 450, 372);
    UseCandidateButton->resize(54, 25);
    UseCandidateButton->setToolTip(tr("選んだ候補をループにする"));

    // Right of the test-play buttons: the loop editor's seam smoothing.
    SmoothSeamButton = MakeButton(this, tr("なめらかに"), 424, 304);
    SmoothSeamButton->resize(80, 25);
    SmoothSeamButton->setCheckable(true);
    SmoothSeamButton->setAccessibleName(tr("継ぎ目をなめらかに"));
    SmoothMillisBox = new QSpinBox(this);
    SmoothMillisBox->setGeometry(424, 336, 80, 25);
    SmoothMillisBox->setRange(1, int(kMaxCrossfadeMillis));
    SmoothMillisBox->setValue(int(kDefaultSmoothMillis));
    SmoothMillisBox->setSuffix(QStringLiteral(" ms"));
    SmoothMillisBox->setAccessibleName(tr("なめらかにする長さ (ミリ秒)"));
    SmoothMillisBox->setToolTip(SmoothMillisBox->accessibleName());
    SmoothSeamButton->setToolTip(
        tr("ループの終わりをループ開始の前の音にクロスフェードする (試聴・書き出し・ループ保存に反映)") +
        QStringLiteral(" (M)"));
    SmoothSeamButton->setEnabled(false);
    SmoothMillisBox->setEnabled(false);

    Splitter1 = new TSplitHandle(this);
    Splitter1->setGeometry(kSplitterRect);
    Splitter1->setAccessibleName(tr("波形とステータスの区切り"));
    Splitter1->setToolTip(tr("ドラッグで波形とステータスの高さを変える (↑↓)"));

    // Beside the fade: what follows the last loop.
    Label9 = MakeLabel(this, tr("終わり"), QRect(204, 424, 40, 13));
    EndingBox = MakeChoiceBox(this, QRect(204, 448, 80, 23),
                              {{tr("フェード"), "fade"}, {tr("曲の終わり"), "song"}});
    EndingBox->resize(std::max(EndingBox->width(), EndingBox->sizeHint().width()),
                      EndingBox->height());
    EndingBox->setToolTip(
        tr("最後のループの後: フェードアウトか、ループの後の曲の終わり (0.5 秒未満ならフェード)"));
    Label9->setBuddy(EndingBox);
    // In the free row right of the fade controls.
    Label5 = MakeLabel(this, tr("出力形式"), QRect(248, 424, 52, 13));
    FormatBox = MakeChoiceBox(this, QRect(248, 448, 84, 23),
                              {{QStringLiteral("WAV"), "wav"},
                               {QStringLiteral("FLAC"), "flac"},
                               {QStringLiteral("Opus"), "opus"},
                               {QStringLiteral("Ogg Vorbis"), "vorbis"},
                               {QStringLiteral("MP3"), "mp3"}});
    Label6 = MakeLabel(this, tr("ループ"), QRect(340, 424, 52, 13));
    ModeBox = MakeChoiceBox(this, QRect(340, 448, 80, 23),
                            {{tr("書き出し"), "out"}, {tr("タグ"), "tags"}, {tr("分割"), "split"}});
    // Each box as wide as its longest item needs, in the row up to the song list.
    FormatBox->move(EndingBox->geometry().right() + 9, FormatBox->y());
    Label5->move(FormatBox->x(), Label5->y());
    FormatBox->resize(std::max(FormatBox->width(), FormatBox->sizeHint().width()),
                      FormatBox->height());
    ModeBox->move(FormatBox->geometry().right() + 9, ModeBox->y());
    ModeBox->resize(std::max(ModeBox->width(), ModeBox->sizeHint().width()), ModeBox->height());
    Label6->move(ModeBox->x(), Label6->y());
    // The captions name the boxes for accessibility tools.
    Label5->setBuddy(FormatBox);
    Label6->setBuddy(ModeBox);
    setAcceptDrops(true);

    // Names for screen readers where the control shows none, or only signs.
    LoopNumEdit->setAccessibleName(LoopKindBox->itemText(0));
    LengthEdit->setAccessibleName(LoopKindBox->itemText(1));
    LoopKindBox->setAccessibleName(tr("ループ回数か長さか"));
    EndingBox->setAccessibleName(Label9->text());
    FadeTimeEdit->setAccessibleName(Label3->text());
    SaveFolderEdit->setAccessibleName(Label1->text());
    SongList->setAccessibleName(Label4->text());
    FormatBox->setAccessibleName(Label5->text());
    ModeBox->setAccessibleName(Label6->text());
    Memo1->setAccessibleName(tr("ステータス"));
    LoopNumButton->setAccessibleName(tr("ループ回数を増減"));
    FadeTimeButton->setAccessibleName(tr("フェード秒数を増減"));
    FirstSongButton->setAccessibleName(tr("最初の曲"));
    PrevSongButton->setAccessibleName(tr("前の曲"));
    NextSongButton->setAccessibleName(tr("次の曲"));
    LastSongButton->setAccessibleName(tr("最後の曲"));
    for (QPushButton* button : {FirstSongButton, PrevSongButton, NextSongButton, LastSongButton})
        button->setToolTip(button->accessibleName());
    AddButton->setToolTip(tr("曲を追加 (Ctrl+O)"));
    SongList->setToolTip(tr("Enter・Space: 再生  Delete: 除去"));
    for (QAbstractScrollArea* area : {static_cast<QAbstractScrollArea*>(SongList),
                                      static_cast<QAbstractScrollArea*>(Memo1),
                                      static_cast<QAbstractScrollArea*>(CandidateList)}) {
        area->verticalScrollBar()->setAccessibleName(area->accessibleName() + " " +
                                                     tr("縦スクロール"));
        area->horizontalScrollBar()->setAccessibleName(area->accessibleName() + " " +
                                                       tr("横スクロール"));
    }

    // The order of the layout: the view and its buttons, the controls under
    // it row by row, the song list, the bar and the status pane.
    QList<QWidget*> tabOrder = {WaveView1};
    for (QPushButton* button : WaveView1->Buttons())
        tabOrder.push_back(button);
    tabOrder += {AddButton,      SelectAllButton,    RemoveButton,   PlayButton,
                 StopButton,     SmoothSeamButton,   FirstSongButton, PrevSongButton,
                 NextSongButton, LastSongButton,     SmoothMillisBox, LoopStartEdit,
                 LoopEndEdit,    CandidateList,
                 UseCandidateButton, LoopKindBox,    LoopNumEdit,    LengthEdit,
                 LoopNumButton,  FadeTimeEdit,       FadeTimeButton, EndingBox,
                 FormatBox,      ModeBox,            SaveFolderEdit,
                 SelectSaveFolderButton, ConvertButton, SongList,    Splitter1,
                 Memo1};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    SongList->installEventFilter(this);
    // A line edit takes Ctrl+E for the end of its line; here it exports.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->installEventFilter(this);
    // A window opened from the keyboard starts in the song list: Ctrl+O adds, Return plays.
    SongList->setFocus();
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        mDesignedRects.insert(control, control->geometry());
}

void TPlayerWindow::ConnectHandlers()
{
    Wire(this, AddButton, &QPushButton::clicked, &TPlayerWindow::AddButtonClick);
    Wire(this, SelectAllButton, &QPushButton::clicked, &TPlayerWindow::SelectAllButtonClick);
    Wire(this, RemoveButton, &QPushButton::clicked, &TPlayerWindow::RemoveButtonClick);
    Wire(this, PlayButton, &QPushButton::clicked, &TPlayerWindow::PlayButtonClick);
    Wire(this, StopButton, &QPushButton::clicked, &TPlayerWindow::StopButtonClick);
    Wire(this, FirstSongButton, &QPushButton::clicked, &TPlayerWindow::FirstSongButtonClick);
    Wire(this, PrevSongButton, &QPushButton::clicked, &TPlayerWindow::PrevSongButtonClick);
    Wire(this, NextSongButton, &QPushButton::clicked, &TPlayerWindow::NextSongButtonClick);
    Wire(this, LastSongButton, &QPushButton::clicked, &TPlayerWindow::LastSongButtonClick);
    Wire(this, LoopNumButton, &TSpinButton::UpClick, &TPlayerWindow::LoopNumButtonUpClick);
    Wire(this, LoopNumButton, &TSpinButton::DownClick, &TPlayerWindow::LoopNumButtonDownClick);
    Wire(this, FadeTimeButton, &TSpinButton::UpClick, &TPlayerWindow::FadeTimeButtonUpClick);
    Wire(this, FadeTimeButton, &TSpinButton::DownClick, &TPlayerWindow::FadeTimeButtonDownClick);
    Wire(this, SelectSaveFolderButton, &QPushButton::clicked,
         &TPlayerWindow::SelectSaveFolderButtonClick);
    Wire(this, ConvertButton, &QPushButton::clicked, &TPlayerWindow::ConvertButtonClick);
    Wire(this, FormatBox, &QComboBox::currentIndexChanged, &TPlayerWindow::OutputChoiceChange);
    Wire(this, LoopKindBox, &QComboBox::currentIndexChanged, &TPlayerWindow::LoopKindChange);
    // A click on an item that is already the whole selection changes
    // nothing, yet it still moves the play cursor.
    Wire(this, SongList, &QListWidget::itemSelectionChanged, &TPlayerWindow::SongListClick);
    Wire(this, SongList, &QListWidget::itemClicked, &TPlayerWindow::SongListClick);
    Wire(this, SongList, &QListWidget::itemDoubleClicked, &TPlayerWindow::SongListDblClick);
    Wire(this, WaveView1, &WaveView::SeamPreviewClicked, &TPlayerWindow::SeamPreviewButtonClick);
    Wire(this, WaveView1, &WaveView::RevertLoopClicked, &TPlayerWindow::RevertLoopButtonClick);
    Wire(this, WaveView1, &WaveView::SaveLoopClicked, &TPlayerWindow::SaveLoopButtonClick);
    Wire(this, WaveView1, &WaveView::FindLoopClicked, &TPlayerWindow::FindLoopClick);
    Wire(this, SmoothSeamButton, &QPushButton::toggled, &TPlayerWindow::SeamSmoothingChange);
    connect(SmoothMillisBox, &QSpinBox::valueChanged, this, [this] {
        if (SmoothSeamButton->isChecked())
            RunGuarded([&] { SeamSmoothingChange(); });
    });
    connect(WaveView1, &WaveView::SmoothingToggled, this, [this] {
        if (SmoothSeamButton->isEnabled())
            SmoothSeamButton->toggle();
    });
    connect(Splitter1, &TSplitHandle::DragStarted, this,
            [this] { mDragStartHeight = Memo1->height(); });
    connect(Splitter1, &TSplitHandle::Dragged, this,
            [this](int iDelta) { MoveSplitter(mDragStartHeight - iDelta); });
    connect(Splitter1, &TSplitHandle::Stepped, this,
            [this](int iDelta) { MoveSplitter(Memo1->height() - iDelta); });
    connect(WaveView1, &WaveView::StateChanged, this, &TPlayerWindow::ShowLoopState);
    connect(LoopStartEdit, &QLineEdit::returnPressed, this,
            [this] { RunGuarded([&] { LoopBoundEntered(LoopLine::Start); }); });
    connect(LoopEndEdit, &QLineEdit::returnPressed, this,
            [this] { RunGuarded([&] { LoopBoundEntered(LoopLine::End); }); });
    Wire(this, UseCandidateButton, &QPushButton::clicked, &TPlayerWindow::UseCandidateClick);
    connect(CandidateList, &QTreeWidget::itemActivated, this,
            [this] { RunGuarded([&] { UseCandidateClick(); }); });
    connect(CandidateList, &QTreeWidget::currentItemChanged, this,
            [this] { UseCandidateButton->setEnabled(CandidateList->currentItem() != nullptr); });
    auto* add = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    Wire(this, add, &QShortcut::activated, &TPlayerWindow::AddButtonClick);
    auto* exportKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    Wire(this, exportKeys, &QShortcut::activated, &TPlayerWindow::ConvertButtonClick);
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    Wire(this, undo, &QShortcut::activated, &TPlayerWindow::UndoLoopEdit);
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                     QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
        auto* redo = new QShortcut(keys, this);
        Wire(this, redo, &QShortcut::activated, &TPlayerWindow::RedoLoopEdit);
    }
    connect(WaveView1, &WaveView::LoopEdited, this,
            [this](LoopRegion iLoop) { RunGuarded([&] { WaveView1LoopEdited(iLoop); }); });
}

void TPlayerWindow::ReadSettings()
{
    const std::string currentFolder = QDir::currentPath().toStdString();
    const TSettingsFile ini;
    mOuterSize->Request(StoredWindowSize(ini, "MainForm", this, mOuterSize->Outer()));
    mLoadFolder = ini.ReadString("Data", "LoadFolder", currentFolder);
    mSaveFolder = ini.ReadString("Data", "SaveFolder", currentFolder);
    mLoopNum = ini.ReadInteger("Data", "LoopNum", kDefaultLoopNum);
    mFadeTime = ini.ReadFloat("Data", "FadeTime", kDefaultFadeTime);
    mLength = std::max(0.0, ini.ReadFloat("Data", "Length", kDefaultLength));
    LoopKindBox->setCurrentIndex(
        std::max(0, LoopKindBox->findData(ToQt(ini.ReadString("Data", "LoopKind", "count")))));
    EndingBox->setCurrentIndex(
        std::max(0, EndingBox->findData(ToQt(ini.ReadString("Data", "Ending", "fade")))));
    if (const int32_t status = ini.ReadInteger("MainForm", "StatusHeight", -1); status >= 0) {
        mStatusHeight = status;
        LayOutAnchored();
    }
    OutputChoice output;
    output.mFormat =
        ParseFormat(ini.ReadString("Data", "OutputFormat", "")).value_or(output.mFormat);
    output.mMode = ParseMode(ini.ReadString("Data", "OutputMode", "")).value_or(output.mMode);
    SetOutputChoice(output);

    SaveFolderEdit->setText(ToQt(mSaveFolder));
    SetProgramText(LoopNumEdit, QString::number(mLoopNum));
    SetProgramText(FadeTimeEdit, ToQt(FormatGeneral(mFadeTime)));
    SetProgramText(LengthEdit, ToQt(FormatGeneral(mLength)));
}

void TPlayerWindow::WriteSettings()
{
    TSettingsFile ini;
    const QSize outer = mOuterSize->Outer();
    ini.WriteInteger("MainForm", "Width", outer.width());
    ini.WriteInteger("MainForm", "Height", outer.height());
    if (mStatusHeight)
        ini.WriteInteger("MainForm", "StatusHeight", *mStatusHeight);
    // A folder the file cannot hold keeps its stored value (the pane said why).
    if (TIniFile::CanHoldValue(mLoadFolder))
        ini.WriteString("Data", "LoadFolder", mLoadFolder);
    if (TIniFile::CanHoldValue(mSaveFolder))
        ini.WriteString("Data", "SaveFolder", mSaveFolder);
    ini.WriteInteger("Data", "LoopNum", mLoopNum);
    ini.WriteFloat("Data", "FadeTime", mFadeTime);
    ini.WriteFloat("Data", "Length", mLength);
    ini.WriteString("Data", "LoopKind", LengthChosen() ? "length" : "count");
    ini.WriteString("Data", "Ending", EndingName(ChosenShape().mEnding));
    const OutputChoice output = ChosenOutput();
    ini.WriteString("Data", "OutputFormat", FormatName(output.mFormat));
    ini.WriteString("Data", "OutputMode", ModeName(output.mMode));
}

OutputChoice TPlayerWindow::ChosenOutput() const
{
    OutputChoice choice;
    choice.mFormat =
        ParseFormat(FormatBox->currentData().toString().toStdString()).value_or(choice.mFormat);
    choice.mMode =
        ParseMode(ModeBox->currentData().toString().toStdString()).value_or(choice.mMode);
    return choice;
}

void TPlayerWindow::SetOutputChoice(const OutputChoice& iChoice)
{
    {
        const QSignalBlocker blocker(FormatBox);
        FormatBox->setCurrentIndex(
            FormatBox->findData(QString::fromLatin1(FormatName(iChoice.mFormat))));
    }
    ModeBox->setCurrentIndex(ModeBox->findData(QString::fromLatin1(ModeName(iChoice.mMode))));
    OutputChoiceChange();
}

void TPlayerWindow::OutputChoiceChange()
{
    const OutputFormat format = ChosenOutput().mFormat;
    // A mode the format cannot keep is not selectable, and a choice of it
    // falls back to writing the loop out.
    auto* model = qobject_cast<QStandardItemModel*>(ModeBox->model());
    QStringList refusals;
    for (int i = 0; i < ModeBox->count(); ++i) {
        const OutputMode mode =
            ParseMode(ModeBox->itemData(i).toString().toStdString()).value_or(OutputMode::Out);
        const bool possible = ModeRefusal(format, mode).empty();
        QString why;
        if (!possible) {
            why = tr("%1はループをタグとして保存できません.").arg(ToQt(FormatTitle(format)));
            refusals.push_back(ModeBox->itemText(i) + ": " + why);
        }
        if (QStandardItem* item = model ? model->item(i) : nullptr) {
            // Not enabled nor selectable, and why, so a screen reader says so too.
            item->setEnabled(possible);
            item->setSelectable(possible);
            item->setToolTip(why);
            item->setData(why, Qt::AccessibleDescriptionRole);
        }
        if (!possible && ModeBox->currentIndex() == i)
            ModeBox->setCurrentIndex(ModeBox->findData(QString::fromLatin1(ModeName(OutputMode::Out))));
    }
    ModeBox->setToolTip(refusals.join(QLatin1Char('\n')));
    // The button names the format, and keeps its right edge where it grows.
    ConvertButton->setText(tr("%1出力").arg(ToQt(FormatWord(format))));
    QStyleOptionButton option;
    option.initFrom(ConvertButton);
    option.rect = QRect(QPoint(), kConvertRect.size());
    const QRect room =
        ConvertButton->style()->subElementRect(QStyle::SE_PushButtonContents, &option, ConvertButton);
    const int width =
        std::max(kConvertRect.width(), ConvertButton->fontMetrics().horizontalAdvance(
                                           ConvertButton->text()) + kConvertRect.width() - room.width());
    const QRect designed(kConvertRect.right() + 1 - width, kConvertRect.top(), width,
                         kConvertRect.height());
    mDesignedRects.insert(ConvertButton, designed);
    ConvertButton->setGeometry(designed);
    LayOutAnchored();
}

void TPlayerWindow::resizeEvent(QResizeEvent* iEvent)
{
    QWidget::resizeEvent(iEvent);
    LayOutAnchored();
}

TPlayerWindow::Heights TPlayerWindow::SplitHeights() const
{
    const int grown = height() - mOuterSize->DesignedInner().height();
    // What the view and the status pane share; the rest is fixed.
    const int shared = kViewRect.height() + kMemoRect.height() + grown;
    Heights heights;
    if (mStatusHeight) {
        heights.mMemo = std::clamp(*mStatusHeight, kMemoMinHeight,
                                   std::max(kMemoMinHeight, shared - kViewMinHeight));
        heights.mView = std::max(kViewMinHeight, shared - heights.mMemo);
    } else if (grown > 0) {
        heights.mMemo = kMemoRect.height() + grown * kMemoHeightShareOf4 / 4;
        heights.mView = shared - heights.mMemo;
    } else {
        heights.mView = kViewRect.height();
        heights.mMemo = std::max(kMemoMinHeight, kMemoRect.height() + grown);
    }
    return heights;
}

void TPlayerWindow::LayOutAnchored()
{
    if (!SongList || !Memo1 || !WaveView1)
        return;
    // At the designed outer size every control has its designed rectangle, whatever the frame.
    const int grownWidth = width() - mOuterSize->DesignedInner().width();
    const int viewWider = std::max(0, grownWidth) * kViewWidthShareOf3 / 3;
    const Heights heights = SplitHeights();
    const int down = heights.mView - kViewRect.height();
    for (auto it = mDesignedRects.cbegin(); it != mDesignedRects.cend(); ++it) {
        QWidget* control = it.key();
        const QRect designed = it.value();
        if (control == WaveView1) {
            control->setGeometry(QRect(designed.topLeft(),
                                       QSize(designed.width() + viewWider, heights.mView)));
        } else if (control == SongList) {
            control->setGeometry(
                designed.left() + viewWider, designed.top(),
                std::max(kSongListMinWidth, designed.width() + grownWidth - viewWider),
                designed.height() + down);
        } else if (control == Memo1) {
            control->setGeometry(designed.left(), designed.top() + down,
                                 std::max(kMemoMinWidth, designed.width() + grownWidth),
                                 heights.mMemo);
        } else if (control == Splitter1) {
            control->setGeometry(designed.left(), designed.top() + down,
                                 std::max(kMemoMinWidth, designed.width() + grownWidth),
                                 designed.height());
        } else if (designed.left() >= kSongListRect.left()) {
            control->move(designed.left() + viewWider, designed.top());
        } else if (designed.top() >= kViewRect.bottom()) {
            control->move(designed.left(), designed.top() + down);
        }
    }
}

void TPlayerWindow::MoveSplitter(int iStatusHeight)
{
    mStatusHeight = iStatusHeight;
    // Kept within what the window holds, so that a later larger window
    // does not bring back a height that could not be shown.
    mStatusHeight = SplitHeights().mMemo;
    LayOutAnchored();
}

void TPlayerWindow::closeEvent(QCloseEvent* iEvent)
{
    try {
        FormClose();
        iEvent->accept();
    } catch (const std::exception& e) {
        // The window stays open with its songs, so the user may try again.
        iEvent->ignore();
        ShowException(e);
    }
}

void TPlayerWindow::SetStatus(const std::string& iText)
{
    Memo1->SetText(iText);
}

void TPlayerWindow::AddStatus(const std::string& iText)
{
    Memo1->AddLine(iText);
}

void TPlayerWindow::AddSong(const std::string& iFileName, const std::string& iName, int32_t iOffset)
{
    auto* item = new TSongItem(SongData(iFileName, iName, iOffset));
    // The loop kept for this song, while its file is still the one it was edited in.
    if (const LoopListRow* kept = FindLoopRow(mKeptLoops, iFileName, iOffset);
        kept && kept->mStamp && StampOf(iFileName) == kept->mStamp) {
        item->SetEditedLoop(kept->mLoop);
        item->Song()->mSeamSmoothMillis = kept->mSmoothMillis;
    }
    const QSignalBlocker blocker(SongList);
    SongList->addItem(item);
    SelectRows(SongList, SongList->count() - 1, SongList->count() - 1);
    mSongListLayoutDue = true;
}

bool TPlayerWindow::event(QEvent* iEvent)
{
    // Every added row throws the list's layout away until the list lays
    // itself out again when the event loop is idle; during a scan it is not
    // idle before the scan ends, so the list would paint blank until then.
    // Lay it out before each repaint of the window instead.
    if (iEvent->type() == QEvent::UpdateRequest && mSongListLayoutDue) {
        mSongListLayoutDue = false;
        SongList->doItemsLayout();
    }
    return QWidget::event(iEvent);
}

void TPlayerWindow::UpdateLoopNum(int32_t iDelta)
{
    const std::string text = LoopNumEdit->text().toStdString();
    mLoopNum = ClampLoopNum(int64_t(ReadLeadingInt(text)) + iDelta);
    SetProgramText(LoopNumEdit, QString::number(mLoopNum));
}

void TPlayerWindow::UpdateFadeTime(double iDelta)
{
    const std::string text = FadeTimeEdit->text().toStdString();
    mFadeTime = ClampFadeTime(ReadLeadingReal(text) + iDelta);
    SetProgramText(FadeTimeEdit, ToQt(FormatGeneral(mFadeTime)));
}

void TPlayerWindow::UpdateLength(double iDelta)
{
    const std::string text = LengthEdit->text().toStdString();
    // No upper limit but what the edit holds; a length is never negative.
    const double length = ReadLeadingReal(text) + iDelta;
    mLength = std::isfinite(length) ? std::max(0.0, length) : 0.0;
    SetProgramText(LengthEdit, ToQt(FormatGeneral(mLength)));
}

bool TPlayerWindow::LengthChosen() const
{
    return LoopKindBox->currentData().toString() == QLatin1String("length");
}

void TPlayerWindow::LoopKindChange()
{
    const bool length = LengthChosen();
    LengthEdit->setVisible(length);
    LoopNumEdit->setVisible(!length);
    LoopNumButton->FocusControl = length ? LengthEdit : LoopNumEdit;
    LoopNumButton->setAccessibleName(length ? tr("長さを増減") : tr("ループ回数を増減"));
}

ExportShape TPlayerWindow::ChosenShape() const
{
    ExportShape shape = LoopsAndFade(mLoopNum, mFadeTime);
    shape.mEnding = ParseEnding(EndingBox->currentData().toString().toStdString())
                        .value_or(SongEnding::Fade);
    if (LengthChosen())
        shape.mLength = mLength;
    return shape;
}

void TPlayerWindow::SelectAllButtonClick()
{
    if (SongList->count() == 0)
        return;
    const QSignalBlocker blocker(SongList);
    SelectRows(SongList, 0, SongList->count() - 1);
}

void TPlayerWindow::RemoveButtonClick()
{
    // Each run of adjacent selected rows goes in one model operation, which
    // costs the view, and with accessibility on the accessibility bridge,
    // one update: row by row, thousands of removed songs kept a screen
    // reader's queries waiting for many seconds. The rows own their songs.
    const QSignalBlocker blocker(SongList);
    QAbstractItemModel* model = SongList->model();
    for (int end = SongList->count(); end > 0;) {
        if (!SongList->item(end - 1)->isSelected()) {
            --end;
            continue;
        }
        int first = end - 1;
        while (first > 0 && SongList->item(first - 1)->isSelected())
            --first;
        model->removeRows(first, end - first);
        // The cursor stays on its song when songs before it go, and moves to
        // the preceding index for each removed song at or before it.
        if (first <= mCurrentIndex)
            mCurrentIndex -= std::min(mCurrentIndex, end - 1) - first + 1;
        end = first;
    }
}

void TPlayerWindow::DeleteSongs()
{
    for (int i = 0; i < SongList->count(); ++i) {
        auto* item = dynamic_cast<TSongItem*>(SongList->item(i));
        if (!item || !item->Song())
            continue;
        Trace(" delete %d(%p)\n", i, static_cast<void*>(item->Song()));
        item->FreeSong();
    }
}

void TPlayerWindow::FormClose()
{
    UpdateLoopNum(0);
    UpdateFadeTime(0);
    UpdateLength(0);
    WriteSettings();
    // An edited loop that could not be kept is not given up without a word.
    WriteKeptLoops(true);
    DeleteSongs();
    mCurrentSong.reset();
}

bool TPlayerWindow::FindSelected(int32_t& ioIndex, bool iForward) const
{
    const int64_t count = SongList->count();
    if (count == 0 || SongList->selectedItems().isEmpty())
        return false;
    const int64_t step = iForward ? 1 : -1;
    const int64_t start = ioIndex;
    int64_t i = start + step;
    // The test comes before the wrap: a start outside the list never stops
    // the walk, which ends on a selected item.
    while (i != start) {
        if (i < 0)
            i = count - 1;
        else if (i >= count)
            i = 0;
        if (SongList->item(int(i))->isSelected())
            break;
        i += step;
    }
    ioIndex = int32_t(i);
    return i >= 0 && i < count && SongList->item(int(i))->isSelected();
}

void TPlayerWindow::PlayButtonClick()
{
    if (mCurrentIndex > std::numeric_limits<int32_t>::min())
        --mCurrentIndex;
    if (!FindSelected(mCurrentIndex, true))
        return;
    const SongData* song = ItemSong(SongList->item(mCurrentIndex));
    if (!song || !mCurrentSong)
        return;
    if (song->mFileName != mCurrentSong->mFileName || song->mOffset != mCurrentSong->mOffset) {
        try {
            mCurrentSong->mFileName = song->mFileName;
            mCurrentSong->mName = song->mName;
            mCurrentSong->mOffset = song->mOffset;
            WaveView1->ShowNoSong();
            mLoopSearch.Stop();
            mPlayer.Stop();
            mWav.Load(mCurrentSong->mFileName, mCurrentSong->mOffset);
            SetStatus(mCurrentSong->mName + "\r\n" + tr("waveSize:").toStdString() +
                      std::to_string(mWav.DataBytes()) + "\r\n" + tr("loopNum:").toStdString() +
                      std::to_string(mWav.GetLoopNum()) + "\r\n");
            if (mWav.IsLoop()) {
                const SampleLoop& loop = mWav.GetLoop(0);
                AddStatus(tr("start:").toStdString() + std::to_string(loop.dwStart) + "\r\n" +
                          tr("end:").toStdString() + std::to_string(loop.dwEnd) + "\r\n");
            }
            if (!mWav.LoopNote().empty())
                AddStatus(tr(" ループなし: ").toStdString() +
                          ControlPictures(WindowMessage(mWav.LoopNote())) + ".");
        } catch (const Exception& e) {
            // Named as a song that loads is, so that the pane says whose failure it is;
            // a module or game music file fails here as a song file does.
            SetStatus(ControlPictures(mCurrentSong->mName) + "\r\n" + WindowMessage(e.Message));
        }
        mLoadedRow = QPersistentModelIndex(SongList->model()->index(mCurrentIndex, 0));
        mLoopHistory.Clear();
        ApplySongLoop(*song, true);
        // A failed load left mWav empty, which shows as no song.
        WaveView1->ShowSong(mWav);
        if (mWav.PcmInMemory() && !mWav.IsLoop())
            StartLoopSearch();
    } else {
        // Another row of the same song may carry another loop.
        if (LoadedRow() != mCurrentIndex)
            mLoopHistory.Clear();
        mLoadedRow = QPersistentModelIndex(SongList->model()->index(mCurrentIndex, 0));
        ApplySongLoop(*song, false);
        WaveView1->ShowLoop(mWav);
    }
    ShowSmoothing(song->mEditedLoop ? song->mSeamSmoothMillis : 0);
    StopSeamPreview();
    UpdateLoopNum(0);
    try {
        mPlayer.Play(mWav, mLoopNum);
    } catch (const WavException&) {
        // The message box keeps the device's result code; the pane says what
        // the user can do something about.
        if (!mPlayer.DeviceFailure().empty())
            AddStatus(WindowMessage(mPlayer.DeviceFailure()));
        throw;
    }
    WaveView1->PlayStarted(mWav, mPlayer);
}

void TPlayerWindow::ApplySongLoop(const SongData& iSong, bool iReport)
{
    if (!mWav.PcmInMemory())
        return;
    try {
        mWav.SetLoop(iSong.mEditedLoop);
    } catch (const WavException& e) {
        // The file no longer holds the edited loop's frames: its own loop plays.
        mWav.SetLoop(std::nullopt);
        AddStatus(ControlPictures(iSong.mName) + ": " + WindowMessage(e.Message));
        return;
    }
    if (iReport && iSong.mEditedLoop && mWav.IsLoop())
        AddStatus(tr("編集したループ").toStdString() +
                  " start:" + std::to_string(iSong.mEditedLoop->mStart) +
                  " end:" + std::to_string(iSong.mEditedLoop->mEnd));
}

void TPlayerWindow::StartLoopSearch()
{
    WaveView1->LoopSearchStarted();
    mLoopSearch.Start(mWav, WaveView1,
                      [view = WaveView1](const auto& iLoops) { view->ShowLoopCandidates(iLoops); });
}

void TPlayerWindow::FindLoopClick()
{
    if (!mWav.PcmInMemory() || !WaveView1->HasSong() || WaveView1->IsLoop() || mLoopSearch.Running())
        return;
    StartLoopSearch();
}

void TPlayerWindow::PlayOrStop()
{
    if (WaveView1->Following() || mSeamPreview.IsPlaying())
        StopButtonClick();
    else
        PlayButtonClick();
}

void TPlayerWindow::keyPressEvent(QKeyEvent* iEvent)
{
    // Space that no control took (the view, the frame, the labels).
    if (iEvent->key() == Qt::Key_Space && iEvent->modifiers() == Qt::NoModifier) {
        RunGuarded([&] { PlayOrStop(); });
        iEvent->accept();
        return;
    }
    QWidget::keyPressEvent(iEvent);
}

void TPlayerWindow::StopButtonClick()
{
    StopSeamPreview();
    mPlayer.Stop();
    WaveView1->PlayStopped();
}

int TPlayerWindow::LoadedRow() const
{
    return mLoadedRow.isValid() ? mLoadedRow.row() : -1;
}

bool TPlayerWindow::SetSongLoop(int iRow, const std::optional<LoopRegion>& iLoop)
{
    auto* item = dynamic_cast<TSongItem*>(SongList->item(iRow));
    if (!item || !item->Song())
        return false;
    const bool loaded = iRow == LoadedRow() && WaveView1->HasSong();
    if (iLoop && (loaded ? WaveView1->Editor().Check(*iLoop) != LoopRegionCheck::Fits
                         : iLoop->mStart >= iLoop->mEnd))
        return false;
    item->SetEditedLoop(iLoop);
    // The file's loop back has no smoothing.
    if (!iLoop)
        item->Song()->mSeamSmoothMillis = 0;
    KeepLoop(*item->Song());
    if (loaded) {
        mWav.SetLoop(iLoop);
        WaveView1->ShowLoop(mWav);
        if (!iLoop)
            ShowSmoothing(0);
        if (mSeamPreview.IsPlaying()) {
            // The preview follows the loop it is played for.
            if (mWav.IsLoop())
                mSeamPreview.Play(mWav, WaveView1->Loop(), WaveView1->Smoothing());
            else
                StopSeamPreview();
        }
    }
    return true;
}

std::optional<LoopRegion> TPlayerWindow::RowLoop(int iRow) const
{
    const SongData* song = ItemSong(SongList->item(iRow));
    return song ? song->mEditedLoop : std::nullopt;
}

void TPlayerWindow::EditLoop(const std::optional<LoopRegion>& iLoop, uint64_t iGesture)
{
    const int row = LoadedRow();
    const std::optional<LoopRegion> before = RowLoop(row);
    if (SetSongLoop(row, iLoop))
        mLoopHistory.Record(before, iLoop, iGesture);
}

void TPlayerWindow::UndoLoopEdit()
{
    StepLoopHistory(false);
}

void TPlayerWindow::RedoLoopEdit()
{
    StepLoopHistory(true);
}

void TPlayerWindow::StepLoopHistory(bool iForward)
{
    // The steps belong to the loaded row; without it they lead nowhere.
    if (LoadedRow() < 0) {
        mLoopHistory.Clear();
        return;
    }
    if (const auto state = iForward ? mLoopHistory.Redo() : mLoopHistory.Undo())
        SetSongLoop(LoadedRow(), *state);
}

void TPlayerWindow::LoopBoundEntered(LoopLine iLine)
{
    if (!WaveView1->HasSong())
        return;
    QLineEdit* edit = iLine == LoopLine::Start ? LoopStartEdit : LoopEndEdit;
    QLineEdit* other = iLine == LoopLine::Start ? LoopEndEdit : LoopStartEdit;
    const std::optional<uint32_t> frame =
        ParseFrameTime(edit->text().toStdString(), WaveView1->Rate());
    if (!frame) {
        WaveView1->ShowRefusal(tr("フレーム数か 分:秒.ミリ秒 で入力してください"));
        edit->selectAll();
        return;
    }
    LoopRegion loop = WaveView1->Loop();
    if (!WaveView1->IsLoop()) {
        // A song without a loop gets one once both bounds are given.
        const std::optional<uint32_t> otherFrame =
            ParseFrameTime(other->text().toStdString(), WaveView1->Rate());
        if (!otherFrame) {
            WaveView1->ShowRefusal(tr("開始と終了の両方を入力してください"));
            other->setFocus();
            return;
        }
        loop = LoopRegion{*otherFrame, *otherFrame};
    }
    (iLine == LoopLine::Start ? loop.mStart : loop.mEnd) = *frame;
    // Taken, the field shows the bound as frames; refused, the typing stays
    // to be mended.
    const QString typed = edit->text();
    edit->setModified(false);
    if (!WaveView1->TryLoop(loop)) {
        edit->setText(typed);
        edit->setModified(true);
        edit->selectAll();
    }
}

void TPlayerWindow::UseCandidateClick()
{
    QTreeWidgetItem* item = CandidateList->currentItem();
    if (!item)
        return;
    WaveView1->TakeLoopCandidate(size_t(CandidateList->indexOfTopLevelItem(item)));
}

void TPlayerWindow::ShowLoopState()
{
    const bool loop = WaveView1->IsLoop();
    SmoothSeamButton->setEnabled(loop);
    SmoothMillisBox->setEnabled(loop);
    const uint32_t rate = WaveView1->Rate();
    for (QLineEdit* edit : {LoopStartEdit, LoopEndEdit}) {
        edit->setEnabled(WaveView1->HasSong());
        // What the user is typing stays until it is applied.
        if (edit->hasFocus() && edit->isModified())
            continue;
        const uint32_t frame = edit == LoopStartEdit ? WaveView1->Loop().mStart
                                                     : WaveView1->Loop().mEnd;
        edit->setText(loop ? QString::number(frame) : QString());
        edit->setModified(false);
    }
    const std::vector<LoopCandidate>& candidates = WaveView1->LoopCandidates();
    const int current = CandidateList->currentItem()
                            ? CandidateList->indexOfTopLevelItem(CandidateList->currentItem())
                            : 0;
    if (size_t(CandidateList->topLevelItemCount()) != candidates.size() ||
        (CandidateList->topLevelItemCount() > 0 &&
         CandidateList->topLevelItem(0)->text(1) != QString::number(candidates[0].mStart))) {
        const QSignalBlocker blocker(CandidateList);
        CandidateList->clear();
        for (size_t i = 0; i < candidates.size(); ++i) {
            const LoopCandidate& c = candidates[i];
            auto* item = new QTreeWidgetItem(CandidateList);
            item->setText(0, QString::number(i + 1));
            item->setText(1, QString::number(c.mStart));
            item->setText(2, QString::number(c.mEnd));
            item->setText(3, ToQt(FrameTime(c.mEnd - c.mStart, rate)));
            item->setText(4, QString::number(c.mScore, 'f', 2));
            item->setText(5, !c.mSeam.mHasVerdict ? QString()
                             : c.mSeam.mSmooth    ? tr("なめらか")
                                                  : tr("クリック"));
            item->setToolTip(5, ToQt(SeamText(c.mSeam)));
            for (int column = 0; column < 5; ++column)
                item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        }
        if (!candidates.empty())
            CandidateList->setCurrentItem(
                CandidateList->topLevelItem(std::min(current, int(candidates.size()) - 1)));
    }
    // The list's row of the loop taken.
    for (int i = 0; i < CandidateList->topLevelItemCount(); ++i) {
        QFont font = CandidateList->font();
        font.setBold(loop && candidates[size_t(i)].Region() == WaveView1->Loop());
        for (int column = 0; column < CandidateList->columnCount(); ++column)
            CandidateList->topLevelItem(i)->setFont(column, font);
    }
    UseCandidateButton->setEnabled(CandidateList->currentItem() != nullptr);
}

bool TPlayerWindow::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    // In the song list Return or Space plays (Space again stops) and Delete
    // removes; Ctrl+Space still toggles a row's selection.
    if (iWatched == SongList && iEvent->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(iEvent);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            RunGuarded([&] { SongListDblClick(); });
            return true;
        }
        if (plain && key->key() == Qt::Key_Space) {
            RunGuarded([&] { PlayOrStop(); });
            return true;
        }
        if (plain && key->key() == Qt::Key_Delete) {
            RunGuarded([&] { RemoveButtonClick(); });
            return true;
        }
    }
    if (iEvent->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit*>(iWatched) &&
        static_cast<QKeyEvent*>(iEvent)->keyCombination() ==
            QKeyCombination(Qt::CTRL, Qt::Key_E)) {
        iEvent->ignore();
        return true;
    }
    // In a loop field that holds no typing of its own, Ctrl+Z and
    // Ctrl+Shift+Z undo and redo loop edits rather than text.
    if (iEvent->type() == QEvent::ShortcutOverride &&
        (iWatched == LoopStartEdit || iWatched == LoopEndEdit)) {
        auto* key = static_cast<QKeyEvent*>(iEvent);
        const QKeyCombination keys = key->keyCombination();
        const bool undoRedo = key->matches(QKeySequence::Undo) ||
                              key->matches(QKeySequence::Redo) ||
                              keys == QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Z) ||
                              keys == QKeyCombination(Qt::CTRL, Qt::Key_Y);
        if (undoRedo && !static_cast<QLineEdit*>(iWatched)->isModified()) {
            iEvent->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(iWatched, iEvent);
}

bool TPlayerWindow::ReadKeptLoops()
{
    try {
        mKeptLoops = ReadLoopList(LoopListPath());
        return true;
    } catch (const Exception& e) {
        // Left as it is for the user to mend; nothing is written over it.
        mKeptLoopsUnreadable = true;
        AddStatus(tr("編集したループの一覧を使えません (直すまでループは保存されません): ")
                      .toStdString() +
                  ControlPictures(WindowMessage(e.Message)));
        return false;
    }
}

namespace {

// iRows with iChange's song taking iChange's loop, or none when it has none.
void ApplyKeptLoop(std::vector<LoopListRow>& ioRows, const LoopListRow& iChange, bool iKept)
{
    std::erase_if(ioRows, [&](const LoopListRow& iRow) {
        return iRow.mFile == iChange.mFile && iRow.mOffset == iChange.mOffset;
    });
    if (iKept)
        ioRows.push_back(iChange);
}

} // namespace

void TPlayerWindow::KeepLoop(const SongData& iSong)
{
    if (mKeptLoopsUnreadable)
        return;
    LoopListRow change;
    change.mName = iSong.mName;
    change.mFile = iSong.mFileName;
    change.mOffset = iSong.mOffset;
    if (iSong.mEditedLoop) {
        change.mLoop = *iSong.mEditedLoop;
        change.mStamp = StampOf(iSong.mFileName);
        change.mSmoothMillis = iSong.mSeamSmoothMillis;
    }
    ApplyKeptLoop(mKeptLoops, change, iSong.mEditedLoop.has_value());
    mPendingKeeps.emplace_back(change, iSong.mEditedLoop.has_value());
    // A drag edits at every step: the list is written once the edits pause.
    mKeepTimer->start();
}

void TPlayerWindow::WriteKeptLoops(bool iRaise)
{
    mKeepTimer->stop();
    if (mKeptLoopsUnreadable || (mPendingKeeps.empty() && !mKeptLoopsUnsaved))
        return;
    // What another window kept meanwhile stays; after a failed write the
    // changes not written are only in mKeptLoops.
    if (!mKeptLoopsUnsaved) {
        const std::vector<std::pair<LoopListRow, bool>> pending = std::move(mPendingKeeps);
        if (!ReadKeptLoops())
            return;
        for (const auto& [change, kept] : pending)
            ApplyKeptLoop(mKeptLoops, change, kept);
    }
    mPendingKeeps.clear();
    try {
        WriteLoopList(LoopListPath(), mKeptLoops);
        mKeptLoopsUnsaved = false;
    } catch (const Exception& e) {
        if (!mKeptLoopsUnsaved)
            AddStatus(WindowMessage(e.Message));
        mKeptLoopsUnsaved = true;
        if (iRaise)
            throw;
    }
}

void TPlayerWindow::WaveView1LoopEdited(const LoopRegion& iLoop)
{
    const int row = LoadedRow();
    if (row >= 0) {
        EditLoop(iLoop, WaveView1->EditGesture());
        return;
    }
    // The loaded song's row was removed: the edit still plays, but nothing keeps it.
    mWav.SetLoop(iLoop);
    if (mSeamPreview.IsPlaying())
        mSeamPreview.Play(mWav, iLoop, WaveView1->Smoothing());
}

void TPlayerWindow::StopSeamPreview()
{
    mSeamPreview.Stop();
    WaveView1->SeamPreviewButton->setText(tr("シーム試聴"));
}

void TPlayerWindow::SeamPreviewButtonClick()
{
    if (mSeamPreview.IsPlaying()) {
        StopSeamPreview();
        return;
    }
    if (!WaveView1->IsLoop() || !mWav.PcmInMemory())
        return;
    mPlayer.Stop();
    WaveView1->PlayStopped();
    mSeamPreview.Play(mWav, WaveView1->Loop(), WaveView1->Smoothing());
    if (mSeamPreview.IsPlaying())
        WaveView1->SeamPreviewButton->setText(tr("試聴停止"));
}

uint32_t TPlayerWindow::ChosenSmoothing() const
{
    return SmoothSeamButton->isChecked() ? uint32_t(SmoothMillisBox->value()) : 0;
}

void TPlayerWindow::ShowSmoothing(uint32_t iMillis)
{
    {
        const QSignalBlocker button(SmoothSeamButton);
        const QSignalBlocker box(SmoothMillisBox);
        SmoothSeamButton->setChecked(iMillis > 0);
        if (iMillis > 0)
            SmoothMillisBox->setValue(int(iMillis));
    }
    WaveView1->SetSmoothing(iMillis);
}

void TPlayerWindow::SeamSmoothingChange()
{
    const uint32_t millis = ChosenSmoothing();
    WaveView1->SetSmoothing(millis);
    const int row = LoadedRow();
    SongData* song = row >= 0 ? ItemSong(SongList->item(row)) : nullptr;
    if (song && WaveView1->IsLoop()) {
        // Kept with the edited loop: a file's loop that is smoothed becomes one.
        song->mSeamSmoothMillis = millis;
        if (!song->mEditedLoop && millis > 0)
            SetSongLoop(row, WaveView1->Loop());
        else if (song->mEditedLoop)
            KeepLoop(*song);
    }
    if (mSeamPreview.IsPlaying() && WaveView1->IsLoop())
        mSeamPreview.Play(mWav, WaveView1->Loop(), millis);
}

void TPlayerWindow::RevertLoopButtonClick()
{
    const int row = LoadedRow();
    if (row >= 0) {
        EditLoop(std::nullopt, 0);
        return;
    }
    mWav.SetLoop(std::nullopt);
    WaveView1->ShowLoop(mWav);
}

void TPlayerWindow::SaveLoopButtonClick()
{
    if (!WaveView1->IsLoop() || !mWav.PcmInMemory() || !mCurrentSong)
        return;
    const std::string& name = mCurrentSong->mName;
    // "bgm.wav": "bgm_loop.wav"; "tune.xm#2": "tune#2_loop.wav".
    const std::string folder = SaveFolderEdit->text().toStdString();
    const std::string path = ChooseSaveFile(
        this, tr("ループを入れたwavの保存先").toStdString(),
        OutputPath(folder.empty() ? mLoadFolder : folder,
                   OutputName(name, ".wav", "_loop")));
    if (path.empty())
        return;
    try {
        WriteLoopCopy(mWav, path, WaveView1->Loop(), WaveView1->Smoothing());
        SetStatus(tr("ループを保存しました").toStdString() + "\r\n" + ControlPictures(path));
    } catch (const WavException& e) {
        SetStatus(ControlPictures(name) + "\r\n" + tr("ループを保存できません").toStdString() +
                  "\r\n" + ControlPictures(WindowMessage(e.Message)));
    }
}

void TPlayerWindow::PlayNextSelected(bool iForward)
{
    if (!FindSelected(mCurrentIndex, iForward)) {
        SetStatus(tr("no songs.").toStdString());
        return;
    }
    if (const SongData* song = ItemSong(SongList->item(mCurrentIndex)))
        SetStatus(song->mName);
    PlayButtonClick();
}

void TPlayerWindow::NextSongButtonClick()
{
    PlayNextSelected(true);
}

void TPlayerWindow::PrevSongButtonClick()
{
    PlayNextSelected(false);
}

void TPlayerWindow::FirstSongButtonClick()
{
    mCurrentIndex = -1;
    NextSongButtonClick();
}

void TPlayerWindow::LastSongButtonClick()
{
    mCurrentIndex = SongList->count();
    PrevSongButtonClick();
}

void TPlayerWindow::SongListClick()
{
    // An empty list has no focused song; nothing to move to.
    const int row = SongList->currentRow();
    const SongData* song = ItemSong(SongList->item(row));
    if (!song)
        return;
    mCurrentIndex = row;
    SetStatus(song->mName);
}

void TPlayerWindow::SongListDblClick()
{
    PlayButtonClick();
}

// A length steps by 10 s.
constexpr double kLengthStep = 10;

void TPlayerWindow::LoopNumButtonUpClick()
{
    if (LengthChosen())
        UpdateLength(kLengthStep);
    else
        UpdateLoopNum(LoopNumButton->Tag);
}
void TPlayerWindow::LoopNumButtonDownClick()
{
    if (LengthChosen())
        UpdateLength(-kLengthStep);
    else
        UpdateLoopNum(-LoopNumButton->Tag);
}
void TPlayerWindow::FadeTimeButtonUpClick()
{
    UpdateFadeTime(double(FadeTimeButton->Tag));
}
void TPlayerWindow::FadeTimeButtonDownClick()
{
    UpdateFadeTime(-double(FadeTimeButton->Tag));
}

void TPlayerWindow::SelectSaveFolderButtonClick()
{
    mSaveFolder = SaveFolderEdit->text().toStdString();
    const std::string folder = BrowseFolder(
        this, tr("wavを出力するフォルダを選択してください").toStdString(), mSaveFolder);
    if (folder.empty())
        return;
    SaveFolderEdit->setText(ToQt(folder));
    mSaveFolder = folder;
    ReportUnstorableFolder(mSaveFolder);
}

void TPlayerWindow::ReportUnstorableFolder(const std::string& iFolder)
{
    if (!TIniFile::CanHoldValue(iFolder))
        AddStatus(tr("フォルダ名に改行が含まれるため設定ファイルに保存できません: ").toStdString() +
                  ControlPictures(iFolder));
}

void TPlayerWindow::ConvertButtonClick()
{
    mSaveFolder = SaveFolderEdit->text().toStdString();
    if (mSaveFolder.empty()) {
        ShowMessage(this, tr("出力フォルダを入力して下さい").toStdString(),
                    tr("Error").toStdString());
        return;
    }
    if (SongList->count() == 0 || SongList->selectedItems().isEmpty()) {
        ShowMessage(this, tr("曲を選択して下さい").toStdString(), tr("Notice").toStdString());
        return;
    }
    UpdateLoopNum(0);
    UpdateFadeTime(0);
    UpdateLength(0);
    ReportUnstorableFolder(mSaveFolder);
    ProgressDialog->StartExport(mSaveFolder, SongList, ChosenShape(), ChosenOutput());
}

void TPlayerWindow::AddButtonClick()
{
    std::vector<std::string> files;
    std::string folder;
    if (!ChooseFiles(this, mLoadFolder, files, folder))
        return;
    AddFiles(files);
    mLoadFolder = folder;
    ReportUnstorableFolder(mLoadFolder);
}

void TPlayerWindow::AddFiles(const std::vector<std::string>& iFiles)
{
    for (const std::string& path : iFiles) {
        if (const std::string error = PathLimitError(path); !error.empty()) {
            AddStatus(WindowMessage(error));
            continue;
        }
        switch (KindOfSongFile(path)) {
        case SongFileKind::Wave: {
            const SongData song = WaveFileSong(path);
            AddSong(song.mFileName, song.mName, song.mOffset);
            break;
        }
        case SongFileKind::Module:
        case SongFileKind::Emulated:
            for (const SongData& song : SynthFileSongs(path, KindOfSongFile(path), SynthLengths{}))
                AddSong(song.mFileName, song.mName, song.mOffset);
            break;
        case SongFileKind::Coded: {
            const SongData song = CodedFileSong(path);
            AddSong(song.mFileName, song.mName, song.mOffset);
            break;
        }
        case SongFileKind::Archive: ProgressDialog->StartScan(path); break;
        case SongFileKind::Other: break;
        }
    }
}

std::vector<std::string> TPlayerWindow::DroppedFiles(const QList<QUrl>& iUrls)
{
    std::vector<std::string> files;
    for (const QUrl& url : iUrls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir())
            continue;
        files.push_back(path.toStdString());
    }
    return files;
}

void TPlayerWindow::dragEnterEvent(QDragEnterEvent* iEvent)
{
    if (iEvent->mimeData()->hasUrls() && !DroppedFiles(iEvent->mimeData()->urls()).empty())
        iEvent->acceptProposedAction();
}

void TPlayerWindow::dragMoveEvent(QDragMoveEvent* iEvent)
{
    if (iEvent->mimeData()->hasUrls())
        iEvent->acceptProposedAction();
}

void TPlayerWindow::dropEvent(QDropEvent* iEvent)
{
    if (!iEvent->mimeData()->hasUrls())
        return;
    std::vector<std::string> files = DroppedFiles(iEvent->mimeData()->urls());
    iEvent->acceptProposedAction();
    if (files.empty())
        return;
    // An archive opens the modal scan dialog; the drag source is let go first.
    QTimer::singleShot(0, this,
                       [this, files = std::move(files)] { RunGuarded([&] { AddFiles(files); }); });
}
