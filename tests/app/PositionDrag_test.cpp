// The window's position bar taken in a track's last second and held while
// the music plays on into the next track, on a device that keeps a ring
// ahead of what it plays, as ALSA's default does: the drag seeks in the
// track it was taken in, whether the handle was taken where it stood or
// after a click beside it. The first track is a sweep, so each stretch the
// device played tells where in it it came from; the second is a steady tone.

#include <QMouseEvent>
#include <QStyle>

#include "SimDeviceWindow.h"
#include "SweepHeard.h"

#ifdef VLT_HAVE_ENGINE

namespace
{
using namespace sweep_heard;

constexpr int SWEEP_S = 6;

class PositionDrag : public clSimDeviceWindowTest
{
protected:
    void SetUp() override
    {
        clSimAudio::Configure("[device 2]\nname = Vorlenta Simulated Output\nrates = 44100, 96000\n"
                              "streams = out 2\nvirtual = *:s32:2\nphysical = *:s24in32:2\nperiod = 1024\n"
                              "ring = 4096\npace = realtime\n");
        clSimDeviceWindowTest::SetUp();
    }
    void TearDown() override
    {
        clSimDeviceWindowTest::TearDown();
        clSimAudio::Reset();
    }

    // Where in the sweep the device's last stretch came from (negative: no
    // stretch of it, such as the tone).
    static double SweepNow()
    {
        double dRate = 0.0;
        const std::vector<double> vecX = Given(DEVICE, dRate);
        const std::vector<double> vecT = TrackTimes(vecX, dRate);
        return vecT.empty() ? -1.0 : vecT.back();
    }
    // The tone has played a while (the sweep ended under the held handle).
    static bool ToneHeard()
    {
        double dRate = 0.0;
        const std::vector<double> vecX = Given(DEVICE, dRate);
        const std::vector<double> vecT = TrackTimes(vecX, dRate);
        const size_t sizeLast = 10;
        const auto sizeWindow = static_cast<size_t>(WINDOW_S * dRate);
        if (vecT.size() < sizeLast)
            return false;
        for (size_t w = vecT.size() - sizeLast; w < vecT.size(); w++)
        {
            const auto itFrom = vecX.begin() + static_cast<long>(w * sizeWindow);
            const auto Peak = [](double a, double b) { return std::fabs(a) < std::fabs(b); };
            if (vecT[w] >= 0.0 || std::fabs(*std::max_element(itFrom, itFrom + static_cast<long>(sizeWindow), Peak)) < 1e-5)
                return false;
        }
        return true;
    }

    // Where the slider shows iSeconds, and its handle now.
    QPoint PointOf(int iSeconds) const
    {
        QSlider *pSlider = pWindow->ui.horizontalSliderTime;
        const QStyleOptionSlider option = clMainWindow::positionOption(*pSlider);
        const QRect rectGroove =
            pSlider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, pSlider);
        const QRect rectHandle = Handle();
        const int iX = QStyle::sliderPositionFromValue(pSlider->minimum(), pSlider->maximum(), iSeconds,
                                                       rectGroove.width() - rectHandle.width());
        return {rectGroove.x() + iX + rectHandle.width() / 2, rectHandle.center().y()};
    }
    QRect Handle() const
    {
        QSlider *pSlider = pWindow->ui.horizontalSliderTime;
        const QStyleOptionSlider option = clMainWindow::positionOption(*pSlider);
        return pSlider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, pSlider);
    }
    void Mouse(QEvent::Type eType, const QPoint &pt)
    {
        QSlider *pSlider = pWindow->ui.horizontalSliderTime;
        const Qt::MouseButton eButton = eType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons eHeld = eType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent Event(eType, pt, pSlider->mapToGlobal(pt), eButton, eHeld, Qt::NoModifier);
        QApplication::sendEvent(pSlider, &Event);
    }
};
}   // namespace

// In the sweep's last second the handle is taken, where it stands or after
// a click a few pixels beside it, and held until the sweep has ended and the
// tone plays; then it is dragged back to 0:03 and let go: the sweep plays
// from 0:03 (the drag seeked in the track playing by then: the tone went on
// from its 0:03).
TEST_F(PositionDrag, ADragSeeksInTheTrackItWasTakenIn)
{
    const std::string strTone = dir.File("tone.flac");
    vlt_test::RunTool("sox -q -n -r 44100 -b 16 -c 2 " + vlt_test::Quote(strTone) + " synth 20 sine 200 vol 0.5");
    pWindow->playlistAdd(QString::fromStdString(MakeSweep(dir.File("sweep.flac"), SWEEP_S)));
    pWindow->playlistAdd(QString::fromStdString(strTone));
    clSimAudio::CaptureToMemory(DEVICE, true);
    for (const int iBeside : {0, 6})
    {
        SCOPED_TRACE(iBeside == 0 ? "taken where it stands" : "taken after a click beside it");
        clSimAudio::ClearCapture(DEVICE);
        pWindow->trackActivated(0);
        ASSERT_TRUE(vlt_test::RunUntil([] { return SweepNow() > 1.0; }, 20000));
        gpEngine->SeekTime(SWEEP_S - 1.3);
        ASSERT_TRUE(vlt_test::RunUntil([] { return SweepNow() > SWEEP_S - 0.8; }, 10000));
        ASSERT_EQ(pWindow->ui.horizontalSliderTime->maximum(), SWEEP_S);
        const QPoint ptTaken = Handle().center() - QPoint(iBeside == 0 ? 0 : Handle().width() / 2 + iBeside, 0);
        Mouse(QEvent::MouseButtonPress, ptTaken);
        ASSERT_TRUE(pWindow->ui.horizontalSliderTime->isSliderDown()) << "the drag did not begin";
        ASSERT_TRUE(vlt_test::RunUntil([] { return ToneHeard(); }, 10000)) << "the sweep plays on";
        Mouse(QEvent::MouseMove, PointOf(3));
        Mouse(QEvent::MouseButtonRelease, PointOf(3));
        // Past the fade-in, the sweep plays on from 0:03.
        ASSERT_TRUE(vlt_test::RunUntil([] { return SweepNow() > 3.2 || ToneHeard(); }, 5000));
        vlt_test::RunUntil([] { return false; }, 300);
        const double dNow = SweepNow();
        RecordProperty(iBeside == 0 ? "landed_on_handle" : "landed_beside", std::to_string(dNow));
        EXPECT_GT(dNow, 3.0) << "the drag went on in the tone";
        EXPECT_LT(dNow, 4.0);
    }
}

#else
TEST(PositionDrag, NeedsTheEngine)
{
    GTEST_SKIP() << "built without the engine";
}
#endif
