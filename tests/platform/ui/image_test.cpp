/*
 * Tests picture decoding and encoding, and the image picker. decodePicture turns PNG or JPEG bytes
 * into a width, a height and packed RGB. encodeJPEG and Image::jpegData produce JPEG that decodes
 * back close to the source colours. The picker tests write files into
 * ImagePickerController::libraryPath(), then pick them by file name through the driver, while the
 * Keeper delegate collects what was picked and dismisses the picker.
 */
#include "platform/ui/Image.h"
#include "tests/platform/ui/Fixture.h"

#include <fstream>

using namespace platform::ui;

namespace {

// A 3 x 2 RGB picture: red, green, blue / white, black, (200, 100, 50).
const std::vector<std::uint8_t> kTinyPNG = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xF1, 0x4D, 0x00, 0x00, 0x00, 0x15, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xC0, 0x00, 0xC1, 0xFF, 0xFF, 0x83, 0xE8, 0x13, 0x29, 0x46,
    0x00, 0x48, 0x21, 0x07, 0x59, 0x24, 0x5E, 0x0D, 0x24, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42,
    0x60, 0x82};

// Opens in binary mode so the bytes are written unchanged, truncating any file already at that
// path.
void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A delegate that keeps what was picked and closes the picker, as the image picker view does.
class Keeper : public ImagePickerDelegate {
public:
    // Only the original-image entry is kept, and it must hold an ImageRef or std::any_cast throws.
    // The picker is dismissed on every finish, whether or not an image came with it.
    void didFinishPicking(ImagePickerController& picker, const std::map<std::string, std::any>& info) override {
        auto it = info.find(kImagePickerOriginalImage);
        if (it != info.end()) picked.push_back(std::any_cast<ImageRef>(it->second));
        picker.dismissViewController(true);
    }
    std::vector<ImageRef> picked;
};

// A named fixture over UITest that groups these tests.
class ImageTest : public UITest {};

} // namespace

TEST_F(ImageTest, PNGDecodesToItsPixels) {
    auto picture = decodePicture(kTinyPNG);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 3);
    EXPECT_EQ(picture->height, 2);
    // Row-major, three bytes per pixel: 3 × 2 pixels make 18 bytes.
    EXPECT_EQ(picture->rgb, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 200, 100, 50}));
    auto broken = kTinyPNG;
    // Cut to 50 bytes the stream is incomplete, so decoding must fail; data that is neither PNG
    // nor JPEG fails too.
    broken.resize(50);
    EXPECT_FALSE(decodePicture(broken));
    EXPECT_FALSE(decodePicture({'G', 'I', 'F', '8'}));
}

TEST_F(ImageTest, JPEGDataIsARealJPEGAtTheQualityAsked) {
    // A solid 64 × 48 image of colour (200, 40, 90).
    auto image = Image::solid({64, 48}, "shot", 200, 40, 90);
    const auto high = image->jpegData(0.8);
    const auto low = image->jpegData(0.1);
    ASSERT_FALSE(high.empty());
    auto back = decodePicture(high);
    ASSERT_TRUE(back) << "the encoder's output decodes";
    EXPECT_EQ(back->width, 64);
    EXPECT_EQ(back->height, 48);
    // Every decoded pixel must lie within 6 of the source colour despite the lossy encoding.
    for (std::size_t i = 0; i < back->rgb.size(); i += 3) {
        ASSERT_NEAR(back->rgb[i], 200, 6);
        ASSERT_NEAR(back->rgb[i + 1], 40, 6);
        ASSERT_NEAR(back->rgb[i + 2], 90, 6);
    }
    // A noisy picture shows the quality: fewer bytes at a lower quality.
    DecodedPicture noisy{64, 64, {}};
    // (i × 7919) mod 251 changes from byte to byte, giving the encoder detail to drop, so its size
    // depends on quality.
    for (int i = 0; i < 64 * 64 * 3; ++i) noisy.rgb.push_back(static_cast<std::uint8_t>((i * 7919) % 251));
    EXPECT_LT(encodeJPEG(noisy, 0.1).size(), encodeJPEG(noisy, 0.8).size());
    EXPECT_FALSE(low.empty());
    // A system symbol gives empty JPEG data, while an image made from PNG bytes gives real output.
    EXPECT_TRUE(Image::systemSymbol("xmark")->jpegData(0.8).empty());
    EXPECT_TRUE(Image::fromPNG(kTinyPNG)->jpegData(0.8).size() > 2);
}

TEST_F(ImageTest, PickerOffersTheLibraryAndPicksByName) {
    const std::string library = ImagePickerController::libraryPath();
    platform::makeDirectories(library);
    write(library + "/beach.png", kTinyPNG);
    write(library + "/cat.JPG", Image::solid({5, 4})->jpegData(0.8));
    write(library + "/broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    write(library + "/notes.txt", {'h', 'i'});
    // Only PNG and JPEG names are listed, whatever the extension's case and whether or not the
    // file is readable; they come in name order.
    EXPECT_EQ(ImagePickerController::libraryPictures(), (std::vector<std::string>{"beach.png", "broken.jpg", "cat.JPG"}));

    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto keeper = std::make_shared<Keeper>();
    // Each call presents a fresh picker with Keeper as its delegate, then settles so it is on
    // screen before the driver acts.
    auto present = [&] {
        auto picker = std::make_shared<ImagePickerController>();
        picker->delegate = keeper;
        root->presentViewController(picker, true);
        driver.settle();
        return picker;
    };
    present();
    EXPECT_TRUE(driver.shows("beach.png"));
    EXPECT_FALSE(driver.shows("notes.txt"));
    EXPECT_FALSE(driver.pickPicture("broken.jpg"));
    EXPECT_FALSE(driver.pickPicture("notes.txt"));
    EXPECT_EQ(driver.execute("pick notes.txt"),
              "error: \"notes.txt\" is not a picture: the photo library takes PNG and JPEG files\n");
    EXPECT_EQ(driver.execute("pick broken.jpg"), "error: \"broken.jpg\" cannot be read as a picture\n");
    EXPECT_EQ(driver.execute("pick dog.png"),
              "error: the photo library has no picture \"dog.png\"; it has \"beach.png\", \"broken.jpg\", \"cat.JPG\"\n");
    // A path that leaves the library is refused even though the file exists.
    EXPECT_FALSE(driver.pickPicture("../Pictures/beach.png"));
    EXPECT_TRUE(driver.pickPicture("cat.JPG")) << driver.lastError();
    // Picking cat.JPG made Keeper dismiss the first picker, so a second one is presented.
    present();
    EXPECT_EQ(driver.execute("pick beach.png").rfind("error", 0), std::string::npos);
    ASSERT_EQ(keeper->picked.size(), 2u);
    // Picks arrive in order: cat.JPG at 5 × 4, then beach.png at 3 × 2, whose 6 pixels give 18 RGB
    // bytes.
    EXPECT_EQ(keeper->picked[0]->size(), (Size{5, 4}));
    EXPECT_EQ(keeper->picked[1]->size(), (Size{3, 2}));
    EXPECT_EQ(keeper->picked[1]->rgbPixels().size(), 18u);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// Keeper does not handle cancel, so the platform's default must dismiss the picker on its own.
TEST_F(ImageTest, CancelUnhandledByTheDelegateClosesThePicker) {
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto keeper = std::make_shared<Keeper>(); // leaves didCancel to the platform
    auto picker = std::make_shared<ImagePickerController>();
    picker->delegate = keeper;
    root->presentViewController(picker, true);
    driver.settle();
    ASSERT_TRUE(driver.cancelImagePicker());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(keeper->picked.empty());
}
