// The plug-in loaded by the framework from the "plugins" configuration,
// serving on the socket named by "apiPipeName".
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Logger.h"
#include "ZeltaTovan/RegisterInterface.h"
#include "test/RawClient.h"
#include "test/ServerFixture.h"
#include "test/TestInterface.h"

namespace ZeltaTest {
namespace {

// The temporary stream is flushed and closed at the end of the statement, before the file is read.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadFile(const std::string& path) {
   std::ifstream in(path);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

// Builds a POST with Content-Length that asks for clean JSON; input is raw JSON and defaults to
// null.
std::string Request(const std::string& iface, const std::string& op, const std::string& input = "null") {
   std::string body = "{\"interface\":\"" + iface + "\",\"operation\":\"" + op + "\",\"input\":" + input + "}";
   return "POST / HTTP/1.1\r\nContent-Type: application/json\r\nAccept: application/vnd.halvex.tovan.cleanjson\r\n"
          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Returns a marker string if sending fails, otherwise the de-chunked body of the response.
std::string Answer(RawClient& c, const std::string& request) {
   if (!c.Send(request)) return "SEND FAILED";
   std::string response = c.ReadResponse();
   return Dechunk(BodyOf(response));
}

TEST(PluginTest, LoadsFromThePluginsSectionAndServesOnApiPipeName) {
   std::string dir = MakeTempDir();
   std::string sock = dir + "/api.sock";
   WriteFile(dir + "/cli.json", R"({"commands":[{"path":"zelta.test","name":"echo","operation":"com.zelta.test/echo"}]})");
   WriteFile(dir + "/model.json", R"({"interfaces":[{"id":"com.zelta.test","operations":[{"id":"echo"}]}]})");
   WriteFile(dir + "/bad.json", R"({"interfaces":"not a list"})");
   // Four metadata entries: good has both files, nocli names a missing CLI file, badmodel has an
   // ill-formed model, and empty names neither.
   WriteFile(dir + "/config.xml",
             "<config><log><level>trivia</level><outputToConsole>false</outputToConsole><directory>" + dir +
                "</directory></log><plugins><ZeltaTovanSvc><library>" ZELTA_TOVAN_PLUGIN_PATH "</library>"
                "<apiPipeName>" + sock + "</apiPipeName><metadata>"
                "<good><cli>" + dir + "/cli.json</cli><metamodel>" + dir + "/model.json</metamodel></good>"
                "<nocli><cli>" + dir + "/missing.json</cli><metamodel>" + dir + "/model.json</metamodel></nocli>"
                "<badmodel><metamodel>" + dir + "/bad.json</metamodel></badmodel>"
                "<empty/></metadata></ZeltaTovanSvc></plugins></config>");

   // Registered before the start, so the server built by the start serves it.
   ZeltaTovanLib_RegisterInterface(MakeTestInterface());
   auto config = Kelvo::Service::CreateXmlFileConfig(dir + "/config.xml");
   config->Load();
   auto app = Kelvo::Service::CreateApp(config);
   app->InitPlugins();
   // Plug-ins are initialised before they are started.
   app->StartPlugins();
   auto plugin = app->GetPlugins().at("ZeltaTovanSvc");
   EXPECT_EQ(plugin->GetName(), "ZeltaTovanSvc");

   struct stat st;
   // After the start the configured path exists and is a socket.
   ASSERT_EQ(::stat(sock.c_str(), &st), 0);
   EXPECT_TRUE(S_ISSOCK(st.st_mode));
   {
      RawClient c(sock);
      ASSERT_TRUE(c.connected());
      EXPECT_EQ(Answer(c, Request("com.zelta.test", "echo", "[1,\"two\"]")), "[1,\"two\"]");
      // Besides the test interface, the server lists the two metadata and three introspection
      // interfaces, in the order shown.
      EXPECT_EQ(Answer(c, Request("com.halvex.tovan.std.introspection.service", "list")),
                "[\"com.halvex.tovan.metadata.cli\",\"com.halvex.tovan.metadata.metamodel\","
                "\"com.halvex.tovan.std.introspection.operation\",\"com.halvex.tovan.std.introspection.provider\","
                "\"com.halvex.tovan.std.introspection.service\",\"com.zelta.test\"]");
      // Only good has a CLI entry: nocli's file is missing, badmodel names none, and empty is
      // skipped.
      EXPECT_EQ(Answer(c, Request("com.halvex.tovan.metadata.cli", "list")), "[\"good\"]");
      // nocli's model loads even though its CLI failed; badmodel's does not.
      EXPECT_EQ(Answer(c, Request("com.halvex.tovan.metadata.metamodel", "list")), "[\"good\",\"nocli\"]");
      // A get returns the CLI document as written to the file.
      EXPECT_EQ(Answer(c, Request("com.halvex.tovan.metadata.cli", "get", "{\"key\":\"good\"}")),
                R"({"commands":[{"path":"zelta.test","name":"echo","operation":"com.zelta.test/echo"}]})");
   }
   // A second start replaces the server: the socket is bound anew, and the
   // metadata interfaces listed twice are served once.
   plugin->Start();
   {
      RawClient c(sock);
      ASSERT_TRUE(c.connected());
      EXPECT_EQ(Answer(c, Request("com.halvex.tovan.std.introspection.service", "list")),
                "[\"com.halvex.tovan.metadata.cli\",\"com.halvex.tovan.metadata.metamodel\","
                "\"com.halvex.tovan.std.introspection.operation\",\"com.halvex.tovan.std.introspection.provider\","
                "\"com.halvex.tovan.std.introspection.service\",\"com.zelta.test\"]");
   }
   // Registered after the start: never served.
   ZeltaTovanLib_RegisterInterface(std::make_shared<Tovan::Provider::SimpleApiInterface>(
      "com.zelta.late", std::vector<std::shared_ptr<const Tovan::Provider::AsyncApiMethod>>{}));
   {
      RawClient c(sock);
      // An interface registered after the last start answers with operation_not_found.
      EXPECT_NE(Answer(c, Request("com.zelta.late", "x")).find("operation_not_found"), std::string::npos);
   }

   // The timeout is five seconds in microseconds.
   EXPECT_TRUE(plugin->Stop(5000000));
   // Stopped cleanly: the socket file is gone.
   EXPECT_NE(::stat(sock.c_str(), &st), 0);
   Kelvo::Service::FlushLogs();
   // The log file sits in the configured directory and is named after the application.
   std::string log = ReadFile(dir + "/" + Kelvo::Service::GetAppInfo().name + ".log");
   // Each of these fragments must appear somewhere in the log. The server configuration line
   // carries the socket path, the timeouts and the body size limit, and each load failure carries
   // the key, the path and the error name.
   for (const std::string& line : {
           "HttpServerConfig{localPath:" + sock + ";readTimeout:20 minutes;writeTimeout:30 minutes;"
              "httpBodySizeLimitInBytes:2500000}",
           std::string("ServerConfig{ProtocolHandlerSpec::extractors not set}"),
           "Loading CLI metadata 'good' from " + dir + "/cli.json",
           "Loading model metadata 'nocli' from " + dir + "/model.json",
           "Failed to load CLI 'nocli' from " + dir + "/missing.json: com.halvex.tovan.std.errors.invalid_argument",
           "Failed to load model 'badmodel' from " + dir + "/bad.json: ",
           "Listening on: unix:" + sock,
           std::string("Stopping LocalApiServer ..."),
           // The accept loop ends before the I/O context stops.
           std::string(";TerminalAcceptError.Acceptor info:LocalEndpoint:"),
           std::string("ZeltaTovanSvc was started."),
        }) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
   }
   // The entry with neither file is never mentioned in the log.
   EXPECT_EQ(log.find("'empty'"), std::string::npos);
   // One terminal record per server: the one replaced by the second start and
   // the one stopped.
   size_t terminal = 0;
   // Each search resumes one past the previous hit, so every occurrence is counted once.
   for (size_t at = log.find(";TerminalAcceptError"); at != std::string::npos;
        at = log.find(";TerminalAcceptError", at + 1)) {
      ++terminal;
   }
   EXPECT_EQ(terminal, 2u) << log;
   // Removes the whole temporary directory, including the log and the metadata files.
   std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace ZeltaTest
