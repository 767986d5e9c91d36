// Helpers for the dialog tests: configuration files written and read as
// the program does, synthesised clicks, answers to message boxes and
// screenshots of the dialogs.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "base/XmlElement.h"
#include "support/TestSupport.h"

namespace dlgtest
{

// File text from a readable form: two leading blanks stand for one tab.
inline std::string Tabs(const std::string &strText)
{
    std::istringstream in(strText);
    std::string strLine, strOut;
    while (std::getline(in, strLine))
    {
        size_t i = 0;
        std::string strTabs;
        while (strLine.compare(i, 2, "  ") == 0)
        {
            strTabs += '\t';
            i += 2;
        }
        strOut += strTabs + strLine.substr(i) + "\n";
    }
    return strOut;
}

inline std::string ReadText(const std::string &strPath)
{
    std::ifstream in(strPath);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A configuration file on disk and its tree, loaded as the program loads it.
struct clConfigFile
{
    explicit clConfigFile(const std::string &strBody)
    {
        std::ofstream(strPath) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << Tabs(strBody);
        Root.ParseFile(strPath.c_str());
    }
    // The tree written back as the program saves it.
    std::string Saved()
    {
        Root.WriteFile(strPath.c_str());
        return ReadText(strPath);
    }
    static std::string Expect(const std::string &strBody)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Tabs(strBody);
    }

    vlt_test::clTempDir dir;
    std::string strPath = dir.File("Vorlenta.xml");
    clXmlElement Root;
};

// Runs fnAnswer on the first visible dialog of type D that opens.
template <class D>
class clDialogAnswer
{
public:
    explicit clDialogAnswer(std::function<void(D *)> fnAnswerP) : fnAnswer(std::move(fnAnswerP))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *pWidget : QApplication::topLevelWidgets())
                if (auto *pDialog = qobject_cast<D *>(pWidget); pDialog && pDialog->isVisible() && !bDone)
                {
                    bDone = true;
                    fnAnswer(pDialog);
                }
        });
        timer.start(20);
    }
    bool bDone = false;
    std::function<void(D *)> fnAnswer;
    QTimer timer;
};

// Answers every message box that opens with eAnswer, keeping its text.
class clBoxAnswerer
{
public:
    explicit clBoxAnswerer(QMessageBox::StandardButton eAnswerP = QMessageBox::Ok) : eAnswer(eAnswerP)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QMessageBox *pBox = nullptr;
            for (QWidget *pWidget : QApplication::topLevelWidgets())
                if (pWidget->isVisible() && qobject_cast<QMessageBox *>(pWidget))
                    pBox = qobject_cast<QMessageBox *>(pWidget);
            if (pBox == nullptr)
                return;
            if (pBox == pAnswered)
                return;
            pAnswered = pBox;
            listTexts << pBox->text();
            // Queued: a box shown but not yet in its own event loop would
            // otherwise be closed before that loop starts, and wait forever.
            QAbstractButton *pButton = pBox->button(eAnswer);
            if (pButton)
                QMetaObject::invokeMethod(pButton, "click", Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(pBox, "reject", Qt::QueuedConnection);
        });
        timer.start();
    }

    QMessageBox::StandardButton eAnswer;
    QStringList listTexts;
    QTimer timer;
    QMessageBox *pAnswered = nullptr;
};

// A click on a standard button of a button box, as the person gives it.
inline void Click(QDialogButtonBox *pBox, QDialogButtonBox::StandardButton eButton)
{
    QAbstractButton *pButton = pBox->button(eButton);
    ASSERT_NE(pButton, nullptr);
    QTest::mouseClick(pButton, Qt::LeftButton);
}

// A click on a check box's indicator (a click beside its short label
// would miss it).
inline void Tick(QWidget *pBox)
{
    QTest::mouseClick(pBox, Qt::LeftButton, Qt::NoModifier, QPoint(6, pBox->height() / 2));
}

// Replaces a line edit's or spin box's text by typing, then Enter.
inline void Type(QWidget *pWidget, const QString &strText)
{
    pWidget->setFocus();
    QTest::keyClick(pWidget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pWidget, Qt::Key_Delete);
    QTest::keyClicks(pWidget, strText);
    QTest::keyClick(pWidget, Qt::Key_Return);
}

// Types into one cell of a table through its editor, as a double-click
// and typing would, and lets the delegate commit it.
inline void TypeCell(QTableWidget *pTable, int iRow, int iColumn, const QString &strText)
{
    // Editors of earlier edits go only with a later turn of the event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pTable->setCurrentCell(iRow, iColumn);
    pTable->editItem(pTable->item(iRow, iColumn));
    QLineEdit *pEditor = nullptr;
    for (QLineEdit *p : pTable->findChildren<QLineEdit *>())
        if (p->isVisible())
            pEditor = p;
    ASSERT_NE(pEditor, nullptr);
    Type(pEditor, strText);
    // The delegate commits the Return on the next turn of the event loop.
    QApplication::processEvents();
}

// Answers the next file dialog as a person does: types the name into its
// file name field and presses Return (an empty name: Escape).
inline void AnswerFileDialog(const QString &strTyped)
{
    QTimer::singleShot(50, [strTyped] {
        auto *pDialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *pEdit = pDialog ? pDialog->findChild<QLineEdit *>("fileNameEdit") : nullptr;
        if (!pEdit || !pEdit->isVisible())
        {
            AnswerFileDialog(strTyped);
            return;
        }
        if (strTyped.isEmpty())
        {
            QTest::keyClick(pDialog, Qt::Key_Escape);
            return;
        }
        pEdit->setFocus();
        QTest::keyClicks(pEdit, strTyped);
        QTest::keyClick(pEdit, Qt::Key_Return);
    });
}

// Saves the dialog as the person sees it under screens/ in the test's
// working folder.
inline void Screenshot(QWidget *pDialog, const QString &strName)
{
    pDialog->show();
    QApplication::processEvents();
    QDir().mkpath("screens");
    EXPECT_TRUE(pDialog->grab().save("screens/" + strName + ".png"));
}

}   // namespace dlgtest
