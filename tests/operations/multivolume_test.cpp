// A file over three 360 KB diskettes: written and read back through pipes,
// the diskette changed at each prompt by repointing the drive's symlink.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/op_batch.h"
#include "prompt_driver.h"

using namespace optest;

namespace {

// A 360 KB image has 720 blocks of 512 bytes and the header takes one of them, which leaves 719 *
// 512 = 368128.
constexpr long VOLUME_DATA = 719L * 512;  // data bytes on each full 360 KB volume

// Three blank diskettes and a drive whose symlink names one of them.
class Diskettes : public marlock::test::BatchHome {
 public:
  // The images are made before the link is set, so the drive leads to an existing blank diskette,
  // volume 1, when the program starts.
  Diskettes() : BatchHome(FTINIT, 0) {
    for (int v = 1; v <= 3; ++v) make_image(volume(v), IMAGE_360K, 0);
    insert(1);
  }
  std::string volume(int v) const { return dir / ("vol" + std::to_string(v) + ".img"); }
  // Changing the diskette: the link is replaced in one step.
  void insert(int v) const {
    // The new link is made under a second name and renamed over the old one, so the drive's path
    // never goes missing in between. Any leftover of that second name is removed first, because
    // symlink fails on a name that exists.
    std::string fresh = drive + ".new";
    ::unlink(fresh.c_str());
    ASSERT_EQ(::symlink(volume(v).c_str(), fresh.c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), drive.c_str()), 0);
  }
  // PromptDriver cannot be copied, so it has to be built in the return statement itself; a named
  // local returned from here would not compile. The program runs in the work folder, which is why
  // the tests give bare PC file names.
  PromptDriver start() const {
    return PromptDriver(marlock::test::marlock_exe(), {"-B", "-Da", "-H" + home}, {{"MARLOCK_DRIVE_A", drive}},
                        work);
  }

  std::string drive = dir / "drive-a";
};

// Waits for the prompt, changes the diskette when asked, answers.
void step(PromptDriver& p, const Diskettes& d, const std::string& prompt, const std::string& answer,
          int insert_volume = 0) {
  // wait_for searches only behind the last match, so a prompt asked twice must really be printed
  // twice. A failed assertion leaves this function alone: the caller goes on with its next step,
  // which then reports a failure of its own.
  ASSERT_TRUE(p.wait_for(prompt)) << "no prompt \"" << prompt << "\" in:\n" << p.output();
  // The change falls between prompt and answer, while the program waits for input. After the
  // answer it could already be using the old diskette.
  if (insert_volume != 0) d.insert(insert_volume);
  p.answer(answer);
}

// The start value is fixed, so equal sizes give equal bytes and a shorter result is the beginning
// of a longer one. Tests rely on this when they build the expected data again.
std::string binary_data(std::size_t size) {
  std::string data(size, '\0');
  unsigned x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps. Bits 16 to 23 repeat only after
    // 2^24 bytes, far more than three diskettes hold, so pieces joined in the wrong order would
    // show.
    c = static_cast<char>(x >> 16);
  }
  return data;
}

const std::string MENU_PROMPT = "Enter Desired Operation Number: ";
// This ending is shared by the yes/no questions, so it finds the next one whatever its wording;
// the full text is checked later against the log where a test compares it.
const std::string YES_NO = "(y/n) ";

// Chooses WRITE and answers its questions up to the count of diskettes.
void start_write(PromptDriver& p, const Diskettes& d, const std::string& pc, const std::string& disk,
                 const std::string& type, int diskettes) {
  // The answers must keep the order of the program's questions. The count is checked as well: if
  // the program works out another number of diskettes, the last wait fails.
  step(p, d, MENU_PROMPT, "2");
  step(p, d, "PC File Name: ", pc);
  step(p, d, "Diskette File Name: ", disk);
  step(p, d, "File Type Number: ", type);
  step(p, d, YES_NO, "y");
  step(p, d, std::to_string(diskettes) + " blank diskettes are needed.   Continue? (y/n) ", "y");
}

// Chooses READ (with the given volume in the drive, 0 for the one there)
// and answers its questions up to the confirmation.
void start_read(PromptDriver& p, const Diskettes& d, const std::string& disk, const std::string& pc,
                const std::string& type, int insert_volume) {
  // The diskette is changed at the menu, after the previous operation has ended and before READ is
  // chosen.
  step(p, d, MENU_PROMPT, "3", insert_volume);
  step(p, d, "Diskette File Name: ", disk);
  step(p, d, "PC File Name: ", pc);
  step(p, d, "File Type Number: ", type);
  step(p, d, YES_NO, "y");
}

// The text stops at the redrawn heading, because the screen is built anew once the write is
// confirmed. Callers add what follows, from the question about blank diskettes on.
std::string write_screen(const std::string& pc, const std::string& disk, const std::string& type_answer,
                         const std::string& type_name) {
  return WRITE_HEADING + "     PC File Name: " + pc + "\n     Diskette File Name: " + disk + "\n" +
         type_list(type_answer) + "     Write " + type_name + " \"" + pc + "\" to diskette as \"" + disk +
         "\"? (y/n) y\n" + screen_header() + WRITE_HEADING;
}

}  // namespace

TEST(MultiVolume, BinaryFileOverThreeDiskettesAndBack) {
  Diskettes d;
  // Two full volumes and a short third one: 2 * 368128 + 5000 = 741256 bytes, the size LIST must
  // show.
  const std::string data = binary_data(2 * VOLUME_DATA + 5000);
  write_file(d.work + "/big.bin", data);
  // LIST prints the file's time, so it is set to a known one, 1 January 1988.
  ASSERT_EQ(marlock::test::run_shell("touch -d @567993600 '" + d.work + "/big.bin'"), 0);
  PromptDriver p = d.start();
  start_write(p, d, "big.bin", "big", "3", 3);
  step(p, d, "Insert next diskette\a   Continue? (y/n) ", "y", 2);
  step(p, d, "Insert next diskette\a   Continue? (y/n) ", "y", 3);
  // Volume 3 is still in the drive. Its entry gives the size of the whole file, not of the 5000
  // bytes stored there.
  step(p, d, MENU_PROMPT, "1");  // the last volume, as LIST shows it
  start_read(p, d, "big", "back.bin", "3", 1);
  // With volume 3 in the drive the program names the wrong volume and asks for volume 2 again, so
  // the mistake costs one more prompt and not the operation.
  step(p, d, "Insert volume 2\a   Continue? (y/n) ", "y", 3);  // the wrong diskette first
  step(p, d, "Insert volume 2\a   Continue? (y/n) ", "y", 2);
  step(p, d, "Insert volume 3\a   Continue? (y/n) ", "y", 3);
  step(p, d, MENU_PROMPT, "13");
  EXPECT_EQ(p.finish(), 0);

  const std::string write = write_screen("big.bin", "big", "3", "WAVE") +
                            "     3 blank diskettes are needed.   Continue? (y/n) y\n"
                            "     Writing file ... End of diskette\n"
                            "     Insert next diskette\a   Continue? (y/n) y\n"
                            "     Writing file ... End of diskette\n"
                            "     Insert next diskette\a   Continue? (y/n) y\n"
                            "     Writing file ... Operation complete\n\n     ";
  const std::string list = LIST_HEADING +
                           "     WAVE\n"
                           "          big                 741256 bytes   Jan 01 00:00 1988   Volume 3 of 3\n\n     ";
  // The screen is redrawn only before the first request for another volume. The request for volume
  // 3 comes on the same line as "Reading file ... ", since nothing ends that line when a volume
  // has been read.
  const std::string read = READ_HEADING +
                           "     Diskette File Name: big\n     PC File Name: back.bin\n" + type_list("3") +
                           "     Read WAVE \"big\" from diskette as \"back.bin\"? (y/n) y\n"
                           "     Reading file ... " +
                           screen_header() + READ_HEADING +
                           "     WAVE/big is a multi-volume file\n"
                           "     Insert volume 2\a   Continue? (y/n) y\n"
                           "     Reading file ... Wrong volume (3); need volume 2\n"
                           "     Insert volume 2\a   Continue? (y/n) y\n"
                           "     Reading file ...      Insert volume 3\a   Continue? (y/n) y\n"
                           "     Reading file ... Operation complete\n\n     ";
  EXPECT_EQ(p.output(), whole_run({{"2", write}, {"1", list}, {"3", read}}));

  EXPECT_EQ(read_file(d.work + "/back.bin"), data);
  for (int v = 1; v <= 3; ++v) {
    SCOPED_TRACE(v);
    std::string image = read_file(d.volume(v));
    // The length 9 is given because a string built from the literal alone would stop at the zero
    // byte. Comparing that byte too shows that the name ends there, and each diskette repeats it
    // in its own header.
    EXPECT_EQ(image.substr(0, 9), std::string("WAVE/big\0", 9));
    EXPECT_EQ(image[257], 1);
    // Volume number and count are stored as plain byte values, not as digits.
    EXPECT_EQ(image[258], v);
    EXPECT_EQ(image[259], 3);
    // For volume 3 the offset is 2 * 368128 = 736256, which leaves 741256 - 736256 = 5000 bytes to
    // compare; the other two volumes are compared in full.
    long offset = (v - 1) * VOLUME_DATA;
    long length = std::min<long>(VOLUME_DATA, static_cast<long>(data.size()) - offset);
    EXPECT_EQ(image.substr(512, static_cast<std::size_t>(length)), data.substr(offset, length));
  }
}

TEST(MultiVolume, TextFileIsConvertedOnceEachWay) {
  Diskettes d;
  std::string text;
  // The loop makes 15970 lines, 388140 bytes with CR LF and 372170 with LF alone. Both exceed the
  // 368128 bytes of one volume, so two diskettes are needed whichever form is counted.
  for (int i = 0; text.size() < static_cast<std::size_t>(VOLUME_DATA) + 20000; ++i) {
    text += "line " + std::to_string(i) + " of the notes\r\n";
  }
  write_file(d.work + "/notes.txt", text);
  PromptDriver p = d.start();
  start_write(p, d, "notes.txt", "notes", "2", 2);
  step(p, d, "Insert next diskette\a   Continue? (y/n) ", "y", 2);
  start_read(p, d, "notes", "back.txt", "2", 1);
  step(p, d, "Insert volume 2\a   Continue? (y/n) ", "y", 2);
  step(p, d, MENU_PROMPT, "13");
  EXPECT_EQ(p.finish(), 0);
  EXPECT_NE(p.output().find("     Writing file ... Operation complete\n"), std::string::npos) << p.output();
  EXPECT_NE(p.output().find("     Reading file ... Operation complete\n"), std::string::npos) << p.output();

  EXPECT_EQ(read_file(d.work + "/back.txt"), text);
  // Both headers are cut off and the data joined, so a line split between the diskettes is whole
  // again for the comparison.
  std::string on_diskettes = read_file(d.volume(1)).substr(512) + read_file(d.volume(2)).substr(512);
  std::string lf_form = text;
  // Each pass removes the CR and leaves the LF, so the search runs out of pairs and the loop ends.
  for (std::size_t at; (at = lf_form.find("\r\n")) != std::string::npos;) lf_form.erase(at, 1);
  // Behind the text the second image holds other bytes up to its end, so only the length of the
  // text is compared.
  EXPECT_EQ(on_diskettes.substr(0, lf_form.size()), lf_form);
  EXPECT_FALSE(file_exists(d.work + "/daltmp.tmp"));
}

TEST(MultiVolume, StoppingBetweenDiskettes) {
  Diskettes d;
  write_file(d.work + "/big.bin", binary_data(VOLUME_DATA + 100));
  PromptDriver p = d.start();
  start_write(p, d, "big.bin", "big", "3", 2);
  // The answer is no and volume 1 stays in the drive, holding a full first piece of a file whose
  // second piece was never written.
  step(p, d, "Insert next diskette\a   Continue? (y/n) ", "n");
  // Volume 0 leaves that diskette in place. The stopped write has left it readable, and READ still
  // asks for volume 2.
  start_read(p, d, "big", "part.bin", "3", 0);
  step(p, d, "Insert volume 2\a   Continue? (y/n) ", "n");
  step(p, d, MENU_PROMPT, "13");
  // Stopping an operation returns to the menu and does not count as a failure in the exit status.
  EXPECT_EQ(p.finish(), 0);
  const std::string write = write_screen("big.bin", "big", "3", "WAVE") +
                            "     2 blank diskettes are needed.   Continue? (y/n) y\n"
                            "     Writing file ... End of diskette\n"
                            "     Insert next diskette\a   Continue? (y/n) n\n"
                            "     Operation aborted\n\n     ";
  const std::string read = READ_HEADING +
                           "     Diskette File Name: big\n     PC File Name: part.bin\n" + type_list("3") +
                           "     Read WAVE \"big\" from diskette as \"part.bin\"? (y/n) y\n"
                           "     Reading file ... " +
                           screen_header() + READ_HEADING +
                           "     WAVE/big is a multi-volume file\n"
                           "     Insert volume 2\a   Continue? (y/n) n\n"
                           "     Operation aborted\n\n     ";
  EXPECT_EQ(p.output(), whole_run({{"2", write}, {"3", read}}));
  // What the first diskette delivered stays on the PC.
  EXPECT_EQ(read_file(d.work + "/part.bin"), binary_data(VOLUME_DATA + 100).substr(0, VOLUME_DATA));
}

TEST(MultiVolume, ReadAllFilesAsksForTheFurtherVolumes) {
  Diskettes d;
  const std::string data = binary_data(VOLUME_DATA + 3000);
  write_file(d.work + "/big.bin", data);
  PromptDriver p = d.start();
  start_write(p, d, "big.bin", "big", "3", 2);
  step(p, d, "Insert next diskette\a   Continue? (y/n) ", "y", 2);
  step(p, d, MENU_PROMPT, "3", 1);
  step(p, d, "Diskette File Name: ", "*");
  step(p, d, "Read all files from diskette? (y/n) ", "y");
  // Confirming without a change of diskette is the likeliest slip; it must be reported as volume 1
  // and asked again, not read as the second piece.
  step(p, d, "Insert volume 2\a   Continue? (y/n) ", "y", 1);  // the first diskette again
  step(p, d, "Insert volume 2\a   Continue? (y/n) ", "y", 2);
  step(p, d, MENU_PROMPT, "13");
  EXPECT_EQ(p.finish(), 0);

  // Eight characters and 26 blanks fill the 34 columns of the progress line; index 31 is the 32nd
  // column, where the mark goes.
  std::string field = "WAVE/big" + std::string(26, ' ');
  field[31] = '\xAF';
  const std::string write = write_screen("big.bin", "big", "3", "WAVE") +
                            "     2 blank diskettes are needed.   Continue? (y/n) y\n"
                            "     Writing file ... End of diskette\n"
                            "     Insert next diskette\a   Continue? (y/n) y\n"
                            "     Writing file ... Operation complete\n\n     ";
  // Unlike READ of one file, the progress line is finished before the screen is redrawn, and the
  // closing message follows the last "Reading file ... " on the same line.
  const std::string read = READ_HEADING +
                           "     Diskette File Name: *\n"
                           "     Read all files from diskette? (y/n) y\n\n"
                           "     Reading  " + field + "big\n" +
                           screen_header() + READ_HEADING +
                           "     WAVE/big is a multi-volume file\n"
                           "     Insert volume 2\a   Continue? (y/n) y\n"
                           "     Reading file ... Wrong volume (1); need volume 2\n"
                           "     Insert volume 2\a   Continue? (y/n) y\n"
                           "     Reading file ...      Operation complete\n\n     ";
  EXPECT_EQ(p.output(), whole_run({{"2", write}, {"3", read}}));
  // The PC file takes the member's name without the type in front, so WAVE/big arrives as big.
  EXPECT_EQ(read_file(d.work + "/big"), data);
}
