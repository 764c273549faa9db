// Black-box tests: each one runs the built volumes binary as a child process
// (through an emulator when it was built for another processor) and looks
// only at what it writes and how it exits.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace {

enum class Input { inherited, closed, null };
enum class Output { pipe, file, full, closed, broken };

struct Child {
	// VOLUMES_EMULATOR is empty, or the command and its options, each
	// followed by a comma, that run a binary built for another processor.
	std::vector<std::string> argv{VOLUMES_EMULATOR VOLUMES_BINARY};
	std::optional<std::vector<std::string>> env; // unset: inherit ours
	Input in = Input::inherited;
	Output out = Output::pipe;
};

struct Result {
	std::string out;
	std::string err;
	int status = -1;

	bool exited(int code) const
	{
		return WIFEXITED(status) && WEXITSTATUS(status) == code;
	}
};

std::vector<char *> pointers(std::vector<std::string> &strings)
{
	std::vector<char *> p;
	for (auto &s : strings)
		p.push_back(s.data());
	p.push_back(nullptr);
	return p;
}

std::string slurp(std::string const &path)
{
	std::ifstream f(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(f), {}};
}

// Runs the child to its end, reading its standard output and standard error
// together so that neither pipe can fill up and stall it.
Result run(Child c)
{
	std::vector<char *> argv = pointers(c.argv);
	std::vector<std::string> env_strings;
	char **envp = environ;
	std::vector<char *> env_pointers;
	if (c.env) {
		env_strings = *c.env;
		env_pointers = pointers(env_strings);
		envp = env_pointers.data();
	}

	std::string file = ::testing::TempDir() + "volumes_out_XXXXXX";
	int out_fd = -1;
	int out_pipe[2] = {-1, -1};
	if (c.out == Output::file) {
		// Without the file there is nothing to run the child for: its
		// output would only seem to differ from the list.
		std::string const pattern = file;
		out_fd = mkostemp(file.data(), O_CLOEXEC);
		if (out_fd < 0) {
			int const error = errno;
			throw std::runtime_error(
			    "cannot make the temporary file " + pattern + ": " +
			    std::strerror(error));
		}
	} else if (c.out == Output::full) {
		out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
	} else if (c.out != Output::closed) {
		if (pipe2(out_pipe, O_CLOEXEC) != 0)
			ADD_FAILURE() << "pipe: " << std::strerror(errno);
		out_fd = out_pipe[1];
		if (c.out == Output::broken) {
			close(out_pipe[0]);
			out_pipe[0] = -1;
		}
	}
	int err_pipe[2];
	if (pipe2(err_pipe, O_CLOEXEC) != 0)
		ADD_FAILURE() << "pipe: " << std::strerror(errno);
	int in_fd =
	    c.in == Input::null ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;

	pid_t pid = fork();
	if (pid == 0) {
		// A test runner may ignore SIGPIPE; the program must meet the
		// default action its users get.
		signal(SIGPIPE, SIG_DFL);
		if (dup2(err_pipe[1], 2) < 0)
			_exit(126);
		if (c.out == Output::closed)
			close(1);
		else if (dup2(out_fd, 1) < 0)
			_exit(126);
		if (c.in == Input::closed)
			close(0);
		else if (c.in == Input::null && dup2(in_fd, 0) < 0)
			_exit(126);
		execve(argv[0], argv.data(), envp);
		_exit(127);
	}

	Result r;
	close(err_pipe[1]);
	if (out_fd >= 0)
		close(out_fd);
	if (in_fd >= 0)
		close(in_fd);

	std::vector<pollfd> fds{{err_pipe[0], POLLIN, 0}};
	if (out_pipe[0] >= 0)
		fds.push_back({out_pipe[0], POLLIN, 0});
	std::string *sinks[] = {&r.err, &r.out};
	for (std::size_t open_fds = fds.size(); open_fds > 0;) {
		if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
			break;
		for (std::size_t i = 0; i < fds.size(); ++i) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buf[4096];
			ssize_t n = read(fds[i].fd, buf, sizeof buf);
			if (n > 0) {
				sinks[i]->append(buf, n);
			} else if (n == 0 || errno != EINTR) {
				close(fds[i].fd);
				fds[i].fd = -1;
				--open_fds;
			}
		}
	}
	waitpid(pid, &r.status, 0);

	if (c.out == Output::file) {
		r.out = slurp(file);
		std::remove(file.c_str());
	}
	return r;
}

// The list as its definition says it, from whole thousandths rather than
// from floating-point arithmetic: 91 + 0.005·k with trailing zeros dropped.
std::string expected_list()
{
	std::string list;
	for (int thousandths = 91000; thousandths <= 108000; thousandths += 5) {
		list += std::to_string(thousandths / 1000);
		if (int fraction = thousandths % 1000) {
			std::string digits =
			    std::to_string(1000 + fraction).substr(1);
			digits.erase(digits.find_last_not_of('0') + 1);
			list += '.' + digits;
		}
		list += '\n';
	}
	return list;
}

std::vector<std::string> lines(std::string const &text)
{
	std::vector<std::string> v;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		v.push_back(line);
	return v;
}

void expect_list(Result const &r)
{
	EXPECT_TRUE(r.exited(0)) << "wait status " << r.status;
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(r.out == expected_list())
	    << "output differs from the list; its first 40 bytes: "
	    << r.out.substr(0, 40);
}

TEST(List, OracleHasTheListsShape)
{
	std::string const list = expected_list();
	EXPECT_EQ(list.size(), 23500u);
	EXPECT_EQ(lines(list).size(), 3401u);
}

TEST(List, IsWrittenByteForByte)
{
	Result const r = run({});
	expect_list(r);
	EXPECT_EQ(r.out.size(), 23500u);
	ASSERT_FALSE(r.out.empty());
	EXPECT_EQ(r.out.back(), '\n');

	std::vector<std::string> const got = lines(r.out);
	ASSERT_EQ(got.size(), 3401u);
	struct {
		std::size_t line;
		char const *text;
	} const spots[] = {
	    {1, "91"},
	    {2, "91.005"},
	    {3, "91.01"},
	    {21, "91.1"},
	    {201, "92"},
	    {1800, "99.995"},
	    {1801, "100"},
	    {1802, "100.005"},
	    {3400, "107.995"},
	    {3401, "108"},
	};
	for (auto const &s : spots)
		EXPECT_EQ(got[s.line - 1], s.text) << "line " << s.line;
}

TEST(List, IgnoresArguments)
{
	std::vector<std::vector<std::string>> const argument_lists = {
	    {"--help"},
	    {"-h"},
	    {"--version"},
	    {"-"},
	    {""},
	    {"91", "0.005", "108"},
	    {"-f", "%e", "--", "x"},
	    {std::string(100000, 'a')},
	};
	for (auto const &args : argument_lists) {
		SCOPED_TRACE(args.front().substr(0, 20));
		Child c;
		c.argv.insert(c.argv.end(), args.begin(), args.end());
		expect_list(run(c));
	}
}

TEST(List, IgnoresStandardInput)
{
	for (Input in : {Input::closed, Input::null}) {
		SCOPED_TRACE(in == Input::closed ? "closed" : "/dev/null");
		Child c;
		c.in = in;
		expect_list(run(c));
	}
}

TEST(List, IsTheSameWithAnEmptyEnvironment)
{
	Child c;
	c.env.emplace();
	expect_list(run(c));
}

TEST(List, IsTheSameInAFileAsInAPipe)
{
	Child c;
	c.out = Output::file;
	Result const to_file = run(c);
	expect_list(to_file);
	EXPECT_TRUE(to_file.out == run({}).out);
}

// The decimal point that this process's C library takes from the locale
// name in the directory locpath, or "" where it cannot load the locale.
std::string decimal_point(std::string const &locpath, char const *name)
{
	std::optional<std::string> saved;
	if (char const *old = std::getenv("LOCPATH"))
		saved = old;
	setenv("LOCPATH", locpath.c_str(), 1);
	locale_t const loc = newlocale(LC_NUMERIC_MASK, name, nullptr);
	if (saved)
		setenv("LOCPATH", saved->c_str(), 1);
	else
		unsetenv("LOCPATH");
	if (loc == nullptr)
		return "";
	std::string point = nl_langinfo_l(RADIXCHAR, loc);
	freelocale(loc);
	return point;
}

// A locale whose decimal separator is a comma, compiled into a directory of
// the test's own so that it does not depend on the locales the system has;
// in ISO-8859-1, whose charmap localedef reads in a fraction of UTF-8's time.
// The host's localedef compiles it, in the target's byte order, but volumes
// reads it with the target's C library; this process runs as volumes does,
// under the same emulator and with that C library, so it is the one that
// checks that the locale takes effect.
class CommaLocale : public ::testing::Test {
      protected:
	void SetUp() override
	{
		std::string const pattern =
		    ::testing::TempDir() + "volumes_locale_XXXXXX";
		std::string dir = pattern;
		bool const made_dir = mkdtemp(dir.data()) != nullptr;
		int const error = errno;
		ASSERT_TRUE(made_dir)
		    << "cannot make the temporary directory " << pattern << ": "
		    << std::strerror(error);
		locpath_ = dir;

		std::string const order = VOLUMES_BYTE_ORDER;
		ASSERT_TRUE(order == "BIG_ENDIAN" || order == "LITTLE_ENDIAN")
		    << "the target's byte order is not known (\"" << order
		    << "\"), so the locale cannot be compiled for it";
		// localedef answers to the environment: POSIXLY_CORRECT makes
		// its warnings fatal and I18NPATH picks other sources.  The
		// locale must be the same whoever runs the tests.
		Child localedef;
		localedef.env.emplace();
		localedef.argv = {"/usr/bin/localedef",
		    order == "BIG_ENDIAN" ? "--big-endian" : "--little-endian",
		    "-i", "de_DE", "-f", "ISO-8859-1", locpath_ + "/de_DE"};
		Result const made = run(localedef);
		ASSERT_TRUE(made.exited(0))
		    << "localedef failed: " << made.err << made.out;

		ASSERT_EQ(decimal_point(locpath_, "de_DE"), ",")
		    << "the comma locale in " << locpath_
		    << " does not take effect in the target's C library";
		env_ = {"LOCPATH=" + locpath_, "LANG=de_DE", "LC_ALL=de_DE",
		    "LC_NUMERIC=de_DE"};
	}

	void TearDown() override
	{
		if (!locpath_.empty())
			std::filesystem::remove_all(locpath_);
	}

	std::string locpath_;
	std::vector<std::string> env_;
};

TEST_F(CommaLocale, KeepsThePoint)
{
	Child c;
	c.env = env_;
	expect_list(run(c));
}

TEST(WriteError, IsReportedWithExitStatusOne)
{
	struct {
		Output out;
		int error;
	} const cases[] = {
	    {Output::full, ENOSPC},
	    {Output::closed, EBADF},
	};
	for (auto const &k : cases) {
		SCOPED_TRACE(std::strerror(k.error));
		Child c;
		c.out = k.out;
		Result const r = run(c);
		EXPECT_TRUE(r.exited(1)) << "wait status " << r.status;
		EXPECT_EQ(r.err,
		    std::string("volumes: write error: ") +
		        std::strerror(k.error) + "\n");
	}
}

TEST(WriteError, AGoneReaderEndsItBySigpipe)
{
	Child c;
	c.out = Output::broken;
	Result const r = run(c);
	EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE)
	    << "wait status " << r.status;
	EXPECT_EQ(r.err, "");
}

} // namespace
